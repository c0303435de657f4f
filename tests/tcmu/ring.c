/*
 * Reads the entry at the tail of the kernel's command ring and answers it in place. No state is
 * kept here: the calls work from the map and the tail stored in it. Check the map once first;
 * then, while tail and head differ, take the entry, copy out its segments, answer it and advance,
 * in that order, because the answer overwrites the request and the advance gives the entry back.
 */
#include "tests/tcmu/ring.h"

#include <linux/target_core_user.h>
#include <string.h>

static struct tcmu_mailbox* Mailbox(const void* map) { return (struct tcmu_mailbox*)map; }

static struct tcmu_cmd_entry* TailEntry(const void* map) {
  const struct tcmu_mailbox* mailbox = Mailbox(map);
  return (struct tcmu_cmd_entry*)((char*)map + mailbox->cmdr_off + mailbox->cmd_tail);
}

int tcmu_ring_check(const void* map, size_t size) {
  const struct tcmu_mailbox* mailbox = Mailbox(map);
  if (size < sizeof(*mailbox) || mailbox->version != TCMU_MAILBOX_VERSION) return -1;
  /* Subtracting, rather than adding offset and size, keeps a huge value from wrapping round and
     passing. */
  if (mailbox->cmdr_off > size || mailbox->cmdr_size > size - mailbox->cmdr_off) return -1;
  return 0;
}

int tcmu_ring_reads_length(const void* map) {
  return (Mailbox(map)->flags & TCMU_MAILBOX_FLAG_CAP_READ_LEN) != 0;
}

uint32_t tcmu_ring_head(const void* map) {
  /* Acquire, so that entries written before the head moved are seen whole. */
  return __atomic_load_n(&Mailbox(map)->cmd_head, __ATOMIC_ACQUIRE);
}

uint32_t tcmu_ring_tail(const void* map) { return Mailbox(map)->cmd_tail; }

void tcmu_ring_advance(void* map, uint32_t length) {
  struct tcmu_mailbox* mailbox = Mailbox(map);
  /* Release, so that the answer is visible before the tail moves past it. In a ring of 4096 bytes,
     tail 4032 and length 64 wrap to 0. */
  __atomic_store_n(&mailbox->cmd_tail, (mailbox->cmd_tail + length) % mailbox->cmdr_size,
                   __ATOMIC_RELEASE);
}

int tcmu_ring_entry(const void* map, struct TcmuEntry* entry) {
  const struct tcmu_mailbox* mailbox = Mailbox(map);
  const uint32_t tail = mailbox->cmd_tail;
  if (tail >= mailbox->cmdr_size || mailbox->cmdr_size - tail < sizeof(struct tcmu_cmd_entry_hdr))
    return -1;
  const struct tcmu_cmd_entry* raw = TailEntry(map);
  const uint32_t length = tcmu_hdr_get_len(raw->hdr.len_op);
  if (length < sizeof(struct tcmu_cmd_entry_hdr) || length > mailbox->cmdr_size - tail) return -1;
  entry->length = length;
  entry->cdbOffset = 0;
  entry->iovCount = 0;
  switch (tcmu_hdr_get_op(raw->hdr.len_op)) {
    case TCMU_OP_PAD:
      entry->kind = kTcmuEntryPad;
      return 0;
    case TCMU_OP_CMD:
      break;
    default:
      entry->kind = kTcmuEntryOther;
      return 0;
  }
  if (length < offsetof(struct tcmu_cmd_entry, req.iov)) return -1;
  entry->kind = kTcmuEntryCommand;
  entry->cdbOffset = raw->req.cdb_off;
  entry->iovCount = raw->req.iov_cnt;
  /* Dividing cannot overflow, whatever count the entry claims: 40 bytes left hold two iovecs of
     16, so a count of 3 is refused. */
  if ((length - offsetof(struct tcmu_cmd_entry, req.iov)) / sizeof(struct iovec) < entry->iovCount)
    return -1;
  return 0;
}

void tcmu_ring_iov(const void* map, uint32_t index, uint64_t* offset, uint64_t* length) {
  struct iovec iov;
  memcpy(&iov,
         (const char*)TailEntry(map) + offsetof(struct tcmu_cmd_entry, req.iov) +
             index * sizeof(struct iovec),
         sizeof(iov));
  *offset = (uint64_t)(uintptr_t)iov.iov_base;
  *length = iov.iov_len;
}

void tcmu_ring_answer(void* map, uint8_t status, const uint8_t* sense, size_t senseLength,
                      int64_t readLength) {
  struct tcmu_cmd_entry* entry = TailEntry(map);
  entry->rsp.scsi_status = status;
  /* Response and request share a union: without this, request bytes could pass for sense data. */
  memset(entry->rsp.sense_buffer, 0, sizeof(entry->rsp.sense_buffer));
  if (senseLength > sizeof(entry->rsp.sense_buffer)) senseLength = sizeof(entry->rsp.sense_buffer);
  if (senseLength != 0) memcpy(entry->rsp.sense_buffer, sense, senseLength);
  if (readLength >= 0) {
    entry->hdr.uflags |= TCMU_UFLAG_READ_LEN;
    entry->rsp.read_len = (uint32_t)readLength;
  }
}
