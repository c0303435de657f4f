/* The TCMU command ring, read and answered through <linux/target_core_user.h>
 * compiled as C: the header is not C++ (its struct iovec clashes with the C
 * library's), and the offsets must be the header's, not a hand count. */
#ifndef VDU_TESTS_TCMU_RING_H
#define VDU_TESTS_TCMU_RING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kTcmuEntryPad = 0, kTcmuEntryCommand = 1, kTcmuEntryOther = 2 };

struct TcmuEntry {
  int kind;           /* kTcmuEntry... */
  uint32_t length;    /* bytes the entry takes in the ring */
  uint64_t cdbOffset; /* from the start of the map */
  uint32_t iovCount;
};

/* 0 when the map holds a version 2 mailbox whose ring lies inside it. */
int tcmu_ring_check(const void* map, size_t size);
int tcmu_ring_reads_length(const void* map);
uint32_t tcmu_ring_head(const void* map);
uint32_t tcmu_ring_tail(const void* map);
/* Gives the entry at the tail back to the kernel: touch nothing of it after. */
void tcmu_ring_advance(void* map, uint32_t length);
/* 0 when the entry at the tail is whole and inside the ring. */
int tcmu_ring_entry(const void* map, struct TcmuEntry* entry);
/* Data segment `index` of the entry at the tail, as an offset into the map. */
void tcmu_ring_iov(const void* map, uint32_t index, uint64_t* offset, uint64_t* length);
/* The answer to the entry at the tail; readLength < 0 leaves the length out. */
void tcmu_ring_answer(void* map, uint8_t status, const uint8_t* sense, size_t senseLength,
                      int64_t readLength);

#ifdef __cplusplus
}
#endif

#endif
