#include "transport/media_probe.h"

#include "transport/pass_through.h"
#include "transport/request_target.h"
#include "transport/requests.h"
#include "transport/sense.h"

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

void WatchMediaBusy() {
  const RequestTarget target = CurrentTarget();
  target.command->mediaBusy = FailedForNoMedium(IssueTestUnitReady()) ? 0 : 1;
}
