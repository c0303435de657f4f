/* sgprobe: one SCSI command through Linux SG_IO, for the QEMU guest tests.
 *
 *   sgprobe NODE DATA_IN_LENGTH CDB_HEX...   e.g. sgprobe /dev/sg0 48 3C02F10000000000300000
 *   sgprobe --mark N NODE                    a marker command for the drive's trace (see below)
 *
 * CDB bytes may be given as one string or as several words ("12 00 00 00 24 00").
 * Prints one "key=value" line per field, for the test scripts to grep:
 *   open=ok | open=error errno=N (text)
 *   ioctl=0 | ioctl=-1 errno=N (text)
 *   status=0x02 host_status=0x0000 driver_status=0x0008
 *   sense=5/20/00 sense_length=18
 *   received=N
 *   data=HEX
 * Exit code: 0 when the command went through with GOOD status, 1 when the drive or the
 * kernel reported a failure, 2 when the node could not be opened, 3 on a usage error.
 *
 * The marker is an INQUIRY whose allocation length is 0xF000 + N: harmless to the drive (it
 * neither clears a unit attention nor touches the medium), and no program sends that length,
 * so the host can split the drive's trace at it. Send it through an sg node: opening sr
 * makes the kernel send commands of its own.
 */
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { kMaxCdb = 16, kSenseLength = 32, kMaxData = 0x10000 };

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Appends the bytes of one hex word to cdb; returns the new length or -1. */
static int parse_hex(const char* text, unsigned char* cdb, int length) {
  int high = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ' || *p == ':') continue;
    int v = hex_value(*p);
    if (v < 0) return -1;
    if (high < 0) {
      high = v;
    } else {
      if (length >= kMaxCdb) return -1;
      cdb[length++] = (unsigned char)(high << 4 | v);
      high = -1;
    }
  }
  return high < 0 ? length : -1;
}

static int usage(void) {
  fprintf(stderr,
          "usage: sgprobe NODE DATA_IN_LENGTH CDB_HEX...\n"
          "       sgprobe --mark N NODE\n");
  return 3;
}

int main(int argc, char** argv) {
  unsigned char cdb[kMaxCdb];
  int cdb_length = 0;
  long data_length;
  const char* node;

  if (argc == 4 && strcmp(argv[1], "--mark") == 0) {
    long n = strtol(argv[2], NULL, 0);
    if (n < 0 || n > 0xFFF) return usage();
    node = argv[3];
    data_length = 0xF000 + n;
    unsigned char inquiry[6] = {
        0x12, 0, 0, (unsigned char)(data_length >> 8), (unsigned char)data_length, 0};
    memcpy(cdb, inquiry, sizeof inquiry);
    cdb_length = (int)sizeof inquiry;
  } else {
    if (argc < 4) return usage();
    node = argv[1];
    char* end = NULL;
    data_length = strtol(argv[2], &end, 0);
    if (*end != '\0' || data_length < 0 || data_length > kMaxData) return usage();
    for (int i = 3; i < argc; ++i) {
      cdb_length = parse_hex(argv[i], cdb, cdb_length);
      if (cdb_length < 0) return usage();
    }
    if (cdb_length < 6) return usage();
  }

  int fd = open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    printf("open=error errno=%d (%s)\n", e, strerror(e));
    return 2;
  }
  printf("open=ok\n");

  unsigned char* data = calloc(1, data_length > 0 ? (size_t)data_length : 1);
  unsigned char sense[kSenseLength];
  memset(sense, 0, sizeof sense);
  if (data == NULL) {
    close(fd);
    return 1;
  }

  sg_io_hdr_t io;
  memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = data_length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  io.cmd_len = (unsigned char)cdb_length;
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = (unsigned int)data_length;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = 20000;

  int rc = ioctl(fd, SG_IO, &io);
  if (rc != 0) {
    int e = errno;
    printf("ioctl=%d errno=%d (%s)\n", rc, e, strerror(e));
    free(data);
    close(fd);
    return 1;
  }
  printf("ioctl=0\n");
  printf("status=0x%02x host_status=0x%04x driver_status=0x%04x\n", io.status, io.host_status,
         io.driver_status);
  int key = 0, asc = 0, ascq = 0;
  if (io.sb_len_wr > 0) {
    if ((sense[0] & 0x7F) >= 0x72) { /* descriptor format */
      key = sense[1] & 0x0F;
      asc = sense[2];
      ascq = sense[3];
    } else if (io.sb_len_wr >= 14) {
      key = sense[2] & 0x0F;
      asc = sense[12];
      ascq = sense[13];
    }
  }
  printf("sense=%X/%02X/%02X sense_length=%d\n", key, asc, ascq, io.sb_len_wr);
  int received = (int)data_length - io.resid;
  if (received < 0) received = 0;
  printf("received=%d\n", received);
  printf("data=");
  for (int i = 0; i < received; ++i) printf("%02X", data[i]);
  printf("\n");
  free(data);
  close(fd);
  int failed = io.status != 0 || io.host_status != 0 || (io.driver_status & 0x0F) != 0;
  return failed ? 1 : 0;
}
