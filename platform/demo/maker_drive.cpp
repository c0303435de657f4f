/*
 * Answers SCSI commands from a DriveSpec in memory, with no device behind it. Answer ties the
 * caller's spec, saved settings and write filter together, and Execute picks a handler by the
 * first CDB byte. Accepted writes change the spec's image, which is how a later READ BUFFER shows
 * them. A refusal is a Reply with CHECK CONDITION and a sense triple, which PutSense can lay into
 * a pass-through block. The code takes no lock, so callers sharing a spec between threads must
 * keep their calls apart.
 */
#include "platform/demo/maker_drive.h"

#include <algorithm>
#include <cstring>

namespace maker_drive {

std::array<std::uint8_t, 18> FixedSense(Sense sense) {
  std::array<std::uint8_t, 18> bytes{};
  bytes[0] = 0x70;
  bytes[2] = sense.key;
  bytes[7] = 10;  // additional length
  bytes[12] = sense.asc;
  bytes[13] = sense.ascq;
  return bytes;
}
void PutSense(PassThroughBlock& block, Sense sense) {
  const std::array<std::uint8_t, 18> bytes = FixedSense(sense);
  const std::size_t offset = block.sptd.SenseInfoOffset;
  // An offset beyond the block writes nothing. The check also keeps the subtraction below from
  // wrapping.
  if (offset >= sizeof(PassThroughBlock)) return;
  std::size_t n = std::min<std::size_t>(bytes.size(), block.sptd.SenseInfoLength);
  n = std::min(n, sizeof(PassThroughBlock) - offset);
  std::memcpy(reinterpret_cast<std::uint8_t*>(&block) + offset, bytes.data(), n);
}

namespace {

// Sense key, ASC and ASCQ. Key 2 is NOT READY, key 5 ILLEGAL REQUEST.
constexpr Sense kNoMediumTrayClosed{0x02, 0x3A, 0x01};
constexpr Sense kNoMediumTrayOpen{0x02, 0x3A, 0x02};
constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
constexpr Sense kInvalidFieldInParameters{0x05, 0x26, 0x00};
constexpr Sense kParameterLengthError{0x05, 0x1A, 0x00};

constexpr std::uint8_t kPeakPowerForm = 0x0A;
constexpr std::uint8_t kReadErrorForm = 0x01;
constexpr std::uint8_t kReadErrorFormSub = 0x80;
constexpr std::uint32_t kFallbackOffset = 0x166;

// Big-endian, as CDB fields are: 00 01 66 gives 0x166.
std::uint32_t Be24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Writes exactly `width` bytes and no terminating zero, so `dst` must have room for the whole
// field.
void PutText(std::uint8_t* dst, std::size_t width, const std::string& text, std::uint8_t pad) {
  for (std::size_t i = 0; i < width; ++i) {
    dst[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
  }
}

bool IsMediaCommand(std::uint8_t opcode) {
  return opcode == kOpTestUnitReady || opcode == kOpReadToc || opcode == kOpReadDiscInformation ||
         opcode == kOpReadTrackInformation;
}

}  // namespace

SettingsImage DefaultImage() {
  SettingsImage image{};
  // Byte 2 must stay at 3 or below, or both quiet-mode doors refuse. Bytes 9 and 16 are gates too:
  // WriteBuffer takes a read-error write only if byte 9 is not 0, and a peak-power write only if
  // byte 16 is 1.
  image[2] = 2;  // Quiet Mode
  image[4] = 0;  // read-error Standard Mode
  image[5] = 0;
  image[9] = 1;   // read-error modes offered
  image[16] = 1;  // Peak Power Reducer offered
  image[17] = 0;  // and OFF
  return image;
}

void SetInquiryTexts(DriveSpec& spec, const std::string& vendor, const std::string& product,
                     const std::string& revision, const std::string& vendorSpecific) {
  // The fields adjoin: 8 + 8 = 16, 16 + 16 = 32, 32 + 4 = 36, and the last ends at 56 of the 96
  // bytes.
  PutText(&spec.inquiry[8], 8, vendor, ' ');
  PutText(&spec.inquiry[16], 16, product, ' ');
  PutText(&spec.inquiry[32], 4, revision, ' ');
  PutText(&spec.inquiry[36], 20, vendorSpecific, 0);
}

namespace {
DriveSpec BaseSpec(DeviceKind kind, std::uint8_t peripheralType, bool removable) {
  DriveSpec spec;
  spec.kind = kind;
  spec.inquiry[0] = peripheralType;
  spec.inquiry[1] = removable ? 0x80 : 0x00;
  spec.inquiry[2] = 0x05;
  spec.inquiry[3] = 0x32;
  // The additional length counts what follows byte 4: 96 - 5 = 91.
  spec.inquiry[4] = static_cast<std::uint8_t>(kInquirySize - 5);
  return spec;
}
}  // namespace

DriveSpec MakerDriveSpec() {
  DriveSpec spec = BaseSpec(DeviceKind::MakerDrive, 0x05, true);
  spec.identity = std::string("BD-") + VDU_FAMILY_IDENTITY + "-1200";
  spec.image = DefaultImage();
  SetInquiryTexts(spec, "VANTORA ", "BD-RE  VBR-1200 ", "1.05", "M1 240115");
  return spec;
}

DriveSpec OtherOpticalSpec() {
  DriveSpec spec = BaseSpec(DeviceKind::OtherOptical, 0x05, true);
  spec.identity = "OTHERCO DVD FIRMWARE 2.10";
  SetInquiryTexts(spec, "OTHERCO ", "DVD-RW ZX-2400  ", "2.10", "");
  return spec;
}

DriveSpec HardDiskSpec() {
  DriveSpec spec = BaseSpec(DeviceKind::HardDisk, 0x00, false);
  SetInquiryTexts(spec, "ATA     ", "DISK HD-1000    ", "1A01", "");
  return spec;
}

bool ParseLetterPath(const char* path, char* letter) {
  if (path == nullptr) return false;
  if (std::strlen(path) != 6 || std::strncmp(path, "\\\\.\\", 4) != 0 || path[5] != ':') {
    return false;
  }
  char c = path[4];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Tested after folding to upper case, so 'e' passes as 'E' while A and B are refused. `*letter`
  // is written only on success.
  if (c < 'C' || c > 'Z') return false;
  *letter = c;
  return true;
}

namespace {

// One drive while it answers a command: what it holds and keeps, and the
// writes a test has it ignore.
struct Drive {
  // References, so what a handler changes lands in the caller's own objects and stays for the next
  // command.
  DriveSpec& spec;
  SavedSettings& saved;
  const IgnoredWrite& ignored;
};

// Asked only after a write has passed its checks, so the filter never sees a refused one.
bool TakeIgnoredWrite(const Drive& drive, WriteDoor door) {
  return drive.ignored && drive.ignored(door);
}

Reply ExecuteMedia(Drive& drive, std::uint8_t opcode);
Reply ReadBuffer(const Drive& drive, const std::uint8_t* cdb);
Reply WriteBuffer(Drive& drive, const std::uint8_t* cdb, std::uint8_t dataIn,
                  const std::vector<std::uint8_t>& out);
Reply SetCdSpeed(Drive& drive, const std::uint8_t* cdb);

// `cdb` must be readable as far as its handler looks: 5 bytes for INQUIRY, 9 for the buffer
// commands, 11 for SET CD SPEED.
Reply Execute(Drive& drive, const std::uint8_t* cdb, std::uint8_t dataIn,
              const std::vector<std::uint8_t>& out) {
  const std::uint8_t opcode = cdb[0];
  const bool optical = drive.spec.kind != DeviceKind::HardDisk;
  Reply reply;
  switch (opcode) {
    case kOpInquiry: {
      const std::size_t allocation = (std::size_t{cdb[3]} << 8) | cdb[4];
      const std::size_t n = std::min(allocation, drive.spec.inquiry.size());
      reply.data.assign(drive.spec.inquiry.begin(), drive.spec.inquiry.begin() + n);
      return reply;
    }
    case kOpReadBuffer:
      return ReadBuffer(drive, cdb);
    case kOpWriteBuffer:
      return WriteBuffer(drive, cdb, dataIn, out);
    case kOpSetCdSpeed:
      if (!optical) break;
      return SetCdSpeed(drive, cdb);
    case kOpTestUnitReady:
      // A hard disk has no disc state to consult and is always ready.
      if (!optical) return reply;
      return ExecuteMedia(drive, opcode);
    case kOpReadToc:
    case kOpReadDiscInformation:
    case kOpReadTrackInformation:
    case kOpGetEventStatus:
      if (!optical) break;
      return ExecuteMedia(drive, opcode);
    default:
      break;
  }
  // Unknown opcodes end here, and so do the optical commands sent to a hard disk.
  reply.status = kStatusCheckCondition;
  reply.sense = kInvalidOpcode;
  return reply;
}

Reply ExecuteMedia(Drive& drive, std::uint8_t opcode) {
  Reply reply;
  DiscState& disc = drive.spec.disc;
  // Answered ahead of the disc checks, so it succeeds in every state and does not use up
  // loadingCommands.
  if (opcode == kOpGetEventStatus) {
    // Media event descriptor: length 6, media class, media class supported.
    reply.data = {0x00, 0x06, 0x04, 0x10, 0x00, 0x00, 0x00, 0x00};
    switch (disc) {
      case DiscState::NoDiscTrayClosed:
        reply.data[5] = 0x00;
        break;
      case DiscState::TrayOpen:
        reply.data[5] = 0x01;
        break;
      case DiscState::DiscPresent:
      case DiscState::DiscLoading:
        // A loading disc already counts as present here, while the other media commands still
        // report it as becoming ready.
        reply.data[5] = 0x02;
        break;
    }
    return reply;
  }
  if (disc == DiscState::DiscLoading && IsMediaCommand(opcode) && drive.spec.loadingCommands > 0) {
    // With loadingCommands at 3, two commands are told the drive is becoming ready; the third
    // brings the count to 0 and is answered as with a disc.
    if (--drive.spec.loadingCommands == 0)
      disc = DiscState::DiscPresent;
    else {
      reply.status = kStatusCheckCondition;
      reply.sense = kBecomingReady;
      return reply;
    }
  }
  switch (disc) {
    case DiscState::NoDiscTrayClosed:
      reply.status = kStatusCheckCondition;
      reply.sense = kNoMediumTrayClosed;
      return reply;
    case DiscState::TrayOpen:
      reply.status = kStatusCheckCondition;
      reply.sense = kNoMediumTrayOpen;
      return reply;
    // Reached only when loadingCommands was not above 0 to begin with: such a disc never finishes
    // loading.
    case DiscState::DiscLoading:
      reply.status = kStatusCheckCondition;
      reply.sense = kBecomingReady;
      return reply;
    case DiscState::DiscPresent:
      break;
  }
  switch (opcode) {
    case kOpReadDiscInformation:
      // A finalized single-session disc with one track.
      reply.data.assign(34, 0);
      // The length leaves out its own two bytes: 34 - 2 = 32. The replies below follow suit, 46 of
      // 48 and 0x12 (18) of 20.
      reply.data[1] = 32;
      reply.data[2] = 0x0E;
      reply.data[3] = 1;
      reply.data[4] = 1;
      reply.data[5] = 1;
      reply.data[6] = 1;
      break;
    case kOpReadTrackInformation:
      reply.data.assign(48, 0);
      reply.data[1] = 46;
      reply.data[2] = 1;
      reply.data[3] = 1;
      reply.data[5] = 0x04;
      break;
    case kOpReadToc:
      // A 4-byte header and two 8-byte descriptors, track 1 and the lead-out (0xAA).
      reply.data = {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x14, 0xAA, 0x00, 0x00, 0x23, 0x00, 0x00};
      break;
    default:
      break;
  }
  return reply;
}

Reply ReadBuffer(const Drive& drive, const std::uint8_t* cdb) {
  const std::uint8_t mode = cdb[1] & 0x1F;
  const std::uint8_t id = cdb[2];
  const std::uint32_t offset = Be24(&cdb[3]);
  const std::uint32_t allocation = Be24(&cdb[6]);
  Reply reply;
  const bool optical = drive.spec.kind != DeviceKind::HardDisk;
  if (optical && id == 0xF1 && mode == 2 && offset == 0) {
    std::vector<std::uint8_t> identity(kIdentitySize, 0);
    // Sixteen zero bytes come first, so 32 characters are all that fit in the 48.
    std::copy_n(drive.spec.identity.begin(), std::min<std::size_t>(drive.spec.identity.size(), 32),
                identity.begin() + 16);
    identity.resize(std::min<std::size_t>(allocation, kIdentitySize));
    reply.data = std::move(identity);
    return reply;
  }
  if (drive.spec.kind == DeviceKind::MakerDrive && id == 0xF4 && (mode == 0 || mode == 1) &&
      offset < kImageSize) {
    // Cut at the image's end: offset 250 with allocation 16 gives 6 bytes. The offset test above
    // keeps the subtraction from wrapping.
    const std::size_t n = std::min<std::size_t>(allocation, kImageSize - offset);
    reply.data.assign(drive.spec.image.begin() + offset, drive.spec.image.begin() + offset + n);
    return reply;
  }
  reply.status = kStatusCheckCondition;
  reply.sense = kInvalidFieldInCdb;
  return reply;
}

Reply WriteBuffer(Drive& drive, const std::uint8_t* cdb, std::uint8_t dataIn,
                  const std::vector<std::uint8_t>& out) {
  const std::uint8_t id = cdb[2];
  const std::uint32_t offset = Be24(&cdb[3]);
  const std::uint32_t length = Be24(&cdb[6]);
  Reply reply;
  // Refused until a door accepts: each accepting branch sets the status to good itself.
  reply.status = kStatusCheckCondition;
  if (drive.spec.kind != DeviceKind::MakerDrive) {
    reply.sense = kInvalidFieldInCdb;
    return reply;
  }
  // Ensures that `out` holds `length` bytes; the length tests below rely on it before they index
  // into `out`.
  if (dataIn != kScsiDataOut || out.size() < length) {
    reply.sense = kParameterLengthError;
    return reply;
  }
  SettingsImage& image = drive.spec.image;
  if (id == 0xFA && offset == 0) {
    if (length < 4) {
      reply.sense = kParameterLengthError;
      return reply;
    }
    if (out[0] == kPeakPowerForm && out[1] == 0 && image[16] == 1) {
      reply.status = kStatusGood;
      // The status is already good, so an ignored write looks like a success and only reading the
      // image back tells.
      if (TakeIgnoredWrite(drive, WriteDoor::PeakPower)) return reply;
      // The bytes 0A 00 01 01 set image byte 17 to 1 and, through the last 01, also record it as
      // saved.
      image[17] = out[2];
      if (out[3] == 1) {
        drive.saved.peakPowerSaved = true;
        drive.saved.peakPower = out[2];
      }
      return reply;
    }
    if (out[0] == kReadErrorForm && out[1] == kReadErrorFormSub && image[9] != 0) {
      reply.status = kStatusGood;
      if (TakeIgnoredWrite(drive, WriteDoor::ReadErrorMode)) return reply;
      image[4] = out[2];
      image[5] = out[3];
      return reply;
    }
    reply.sense = kInvalidFieldInParameters;
    return reply;
  }
  if (id == 0xED && offset == kFallbackOffset && length == 2 && out[0] == 0xFF && image[2] <= 3) {
    std::uint8_t mode = 0;
    // FD, FE and FF stand for modes 0, 1 and 2, and FC for 3.
    switch (out[1]) {
      case 0xFD:
        mode = 0;
        break;
      case 0xFE:
        mode = 1;
        break;
      case 0xFF:
        mode = 2;
        break;
      case 0xFC:
        mode = 3;
        break;
      default:
        reply.sense = kInvalidFieldInParameters;
        return reply;
    }
    reply.status = kStatusGood;
    // Changes the image alone; unlike SetCdSpeed, this door never records a saved mode.
    if (!TakeIgnoredWrite(drive, WriteDoor::QuietFallback)) image[2] = mode;
    return reply;
  }
  reply.sense = kInvalidFieldInCdb;
  return reply;
}

Reply SetCdSpeed(Drive& drive, const std::uint8_t* cdb) {
  Reply reply;
  if ((cdb[10] & 0x80) == 0) return reply;  // an ordinary speed request
  SettingsImage& image = drive.spec.image;
  if (drive.spec.kind != DeviceKind::MakerDrive || image[2] > 3) {
    reply.status = kStatusCheckCondition;
    reply.sense = kInvalidFieldInCdb;
    return reply;
  }
  if (TakeIgnoredWrite(drive, WriteDoor::QuietCdb)) return reply;
  // A byte of 0xC1 has bit 7 set for a mode request, selects mode 1, and through bit 6 has it
  // saved as well.
  const auto mode = static_cast<std::uint8_t>(cdb[10] & 0x03);
  image[2] = mode;
  if ((cdb[10] & 0x40) != 0 || (cdb[1] & 0x08) != 0) {
    drive.saved.quietSaved = true;
    drive.saved.quietMode = mode;
  }
  return reply;
}

}  // namespace

Reply Answer(DriveSpec& spec, SavedSettings& saved, const std::uint8_t* cdb, std::uint8_t dataIn,
             const std::vector<std::uint8_t>& out, const IgnoredWrite& ignored) {
  Drive drive{spec, saved, ignored};
  return Execute(drive, cdb, dataIn, out);
}

}  // namespace maker_drive
