/* sptdprobe: SCSI commands through IOCTL_SCSI_PASS_THROUGH_DIRECT, for the QEMU Wine guest.
 *
 *   sptdprobe [DEVICE [LENGTH:CDB_HEX]...]
 *
 * DEVICE defaults to \\.\E:. Without commands it sends INQUIRY (96 bytes in) and READ BUFFER
 * mode 2 buffer 0xF1 (48 bytes in). Each command prints one line of key=value fields:
 *   cdb=HEX ioctl=1 error=0 status=0x02 sense=5/20/00 sense_length=18 length=48 data=HEX
 * where ioctl is what DeviceIoControl returned, error its GetLastError when it failed, and
 * length the DataTransferLength it left. The open prints "open=ok" or "open=error error=N".
 * Exit code: 0 when every command came back with GOOD status, 1 otherwise, 2 when the
 * device could not be opened, 3 on a usage error.
 */
#include <windows.h>

#include <ntddscsi.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxCdb = 16, kSenseLength = 32, kMaxData = 0x10000 };

typedef struct {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  UCHAR sense[kSenseLength];
} PassThrough;

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* "LENGTH:HEX" into a data-in length and CDB bytes; returns the CDB length or -1. */
static int parse_command(const char* text, unsigned long* length, unsigned char* cdb) {
  char* end = NULL;
  *length = strtoul(text, &end, 0);
  if (end == text || *end != ':' || *length > kMaxData) return -1;
  int n = 0, high = -1;
  for (const char* p = end + 1; *p != '\0'; ++p) {
    int v = hex_value(*p);
    if (v < 0) return -1;
    if (high < 0) {
      high = v;
    } else {
      if (n >= kMaxCdb) return -1;
      cdb[n++] = (unsigned char)(high << 4 | v);
      high = -1;
    }
  }
  return high < 0 && n >= 6 ? n : -1;
}

/* Sends one command and prints its line; returns 1 when it did not end with GOOD status. */
static int send_command(HANDLE device, const unsigned char* cdb, int cdb_length,
                        unsigned long length, unsigned char* data) {
  PassThrough pt;
  memset(&pt, 0, sizeof pt);
  memset(data, 0, length > 0 ? length : 1);
  pt.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  pt.sptd.CdbLength = (UCHAR)cdb_length;
  pt.sptd.SenseInfoLength = kSenseLength;
  pt.sptd.DataIn = length > 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
  pt.sptd.DataTransferLength = length;
  pt.sptd.TimeOutValue = 20;
  pt.sptd.DataBuffer = length > 0 ? data : NULL;
  pt.sptd.SenseInfoOffset = offsetof(PassThrough, sense);
  memcpy(pt.sptd.Cdb, cdb, (size_t)cdb_length);

  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt,
                            &returned, NULL);
  DWORD error = ok ? 0 : GetLastError();

  printf("cdb=");
  for (int i = 0; i < cdb_length; ++i) printf("%02X", cdb[i]);
  int key = 0, asc = 0, ascq = 0;
  /* Read the sense by its response code: what SenseInfoLength says on return varies. */
  if (ok && (pt.sense[0] & 0x70) == 0x70) {
    if ((pt.sense[0] & 0x7F) >= 0x72) {
      key = pt.sense[1] & 0x0F;
      asc = pt.sense[2];
      ascq = pt.sense[3];
    } else {
      key = pt.sense[2] & 0x0F;
      asc = pt.sense[12];
      ascq = pt.sense[13];
    }
  }
  unsigned long received = ok ? pt.sptd.DataTransferLength : 0;
  if (received > length) received = length;
  printf(" ioctl=%d error=%lu status=0x%02X sense=%X/%02X/%02X sense_length=%u length=%lu data=",
         ok ? 1 : 0, (unsigned long)error, pt.sptd.ScsiStatus, key, asc, ascq,
         pt.sptd.SenseInfoLength, (unsigned long)pt.sptd.DataTransferLength);
  for (unsigned long i = 0; i < received; ++i) printf("%02X", data[i]);
  printf("\n");
  fflush(stdout);
  return ok && pt.sptd.ScsiStatus == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "\\\\.\\E:";
  static const char* const defaults[] = {"96:120000006000", "48:3C02F1000000000030000000"};
  const char* const* commands = argc > 2 ? (const char* const*)(argv + 2) : defaults;
  int count = argc > 2 ? argc - 2 : 2;

  unsigned char cdbs[16][kMaxCdb];
  int cdb_lengths[16];
  unsigned long lengths[16];
  if (count > 16) return 3;
  for (int i = 0; i < count; ++i) {
    cdb_lengths[i] = parse_command(commands[i], &lengths[i], cdbs[i]);
    if (cdb_lengths[i] < 0) {
      fprintf(stderr, "usage: sptdprobe [DEVICE [LENGTH:CDB_HEX]...]\n");
      return 3;
    }
  }

  HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (device == INVALID_HANDLE_VALUE) {
    printf("open=error error=%lu\n", (unsigned long)GetLastError());
    return 2;
  }
  printf("open=ok\n");

  unsigned char* data = VirtualAlloc(NULL, kMaxData, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (data == NULL) {
    CloseHandle(device);
    return 1;
  }
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    failed |= send_command(device, cdbs[i], cdb_lengths[i], lengths[i], data);
  }
  VirtualFree(data, 0, MEM_RELEASE);
  CloseHandle(device);
  return failed;
}
