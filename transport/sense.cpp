#include "transport/sense.h"

#include <algorithm>
#include <iterator>

#include "transport/drive_command.h"
#include "transport/request_target.h"

int ClassifySense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  struct Row {
    std::uint8_t key, asc, ascq;
    int sense;  // cppcheck-suppress unusedStructMember
  };
  static constexpr Row kTable[] = {
      {0x00, 0x00, 0x00, SENSE_CLASS_NONE},
      {0x02, 0x04, 0x01, SENSE_CLASS_BECOMING_READY},
      {0x02, 0x04, 0x02, SENSE_CLASS_INIT_REQUIRED},
      {0x02, 0x3A, 0x00, SENSE_CLASS_NO_MEDIUM},
      {0x02, 0x3A, 0x01, SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED},
      {0x02, 0x3A, 0x02, SENSE_CLASS_NO_MEDIUM_TRAY_OPEN},
      {0x04, 0x08, 0x01, SENSE_CLASS_COMM_TIMEOUT},
      {0x04, 0x4C, 0x00, SENSE_CLASS_SELF_CONFIG_FAILED},
      {0x06, 0x28, 0x00, SENSE_CLASS_MEDIUM_CHANGED},
      {0x06, 0x29, 0x00, SENSE_CLASS_RESET},
  };
  const auto* row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Row& r) {
    return r.key == key && r.asc == asc && r.ascq == ascq;
  });
  return row != std::end(kTable) ? row->sense : SENSE_CLASS_OTHER;
}

namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;

// True when the request just sent failed with sense saying no medium.
bool FailedForNoMedium(int sent) {
  if (sent != 0) return false;
  const PassThroughBlock& request = *CurrentTarget().request;
  // Only CHECK CONDITION comes with sense; bytes beside any other status are stale.
  if (request.sptd.ScsiStatus != kStatusCheckCondition) return false;
  const std::uint8_t* sense = request.sense;
  const int cls = ClassifySense(sense[kSenseKeyByte], sense[kSenseAscByte], sense[kSenseAscqByte]);
  return cls == SENSE_CLASS_NO_MEDIUM || cls == SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED ||
         cls == SENSE_CLASS_NO_MEDIUM_TRAY_OPEN;
}

}  // namespace

void ProbeMediaBusy() {
  const RequestTarget target = CurrentTarget();
  std::int32_t& mediaBusy = target.command->mediaBusy;
  mediaBusy = 1;
  // The series takes a pending UNIT ATTENTION on its first, unexamined command.
  const SingleTryScope once;
  // The first two answers only wake the drive; their outcome is not trusted.
  IssueReadDiscInformation();
  IssueReadTrackInformation(0, 0, 100);
  if (FailedForNoMedium(IssueReadDiscInformation()) ||
      FailedForNoMedium(IssueReadTrackInformation(0, 0, 100)) ||
      FailedForNoMedium(IssueReadToc()) || FailedForNoMedium(IssueTestUnitReady())) {
    mediaBusy = 0;
    return;
  }
  std::uint8_t* in = target.inBuffer;
  if (in == nullptr) return;
  in[5] = 0xFF;  // a reply that stops short of byte 5 counts as medium present
  // The drive writes the reply through the request block's data pointer.
  // cppcheck-suppress knownConditionTrueFalse
  if (IssueGetEventStatus() != 0 && target.command->dataInLength > 5 && (in[5] & 0x02) == 0) {
    mediaBusy = 0;
  }
}
