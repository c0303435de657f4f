// Cases the fuzz targets (tests/fuzz) found, each as the plainest scenario
// that shows it: a drive answering in a way no table expects.
#include <gtest/gtest.h>

#include <string>

#include "res/resource.h"
#include "tests/support/env.h"

namespace {

class StaleSenseTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    model.AddDrive('D', model::DeviceKind::MakerDrive);
    model.SetDisc('D', model::DiscState::DiscPresent);
    native_hooks::SetTimeScale(0.25);
    Start();
    ASSERT_TRUE(dialog->Started());
    Log();
    dialog->StopStatusPoller();
    model.ClearRequests();
  }
};

// "No medium": what a bridge that never clears the sense area may leave there.
constexpr model::Sense kNoMedium{0x02, 0x3A, 0x00};

// Found by fuzz_hostile_drive: BUSY (or any status but CHECK CONDITION) with
// "no medium" bytes left in the sense area made the media probe say "no
// disc", and Apply wrote to a drive holding one.
TEST_F(StaleSenseTest, BusyWithStaleNoMediumSenseIsNoAnswerAboutTheDisc) {
  // Both READ DISC INFORMATION of the probe.
  model.FailCommand('D', 0x51, model::kStatusBusy, kNoMedium, 2);
  window->Click(IDC_APPLY);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Log(), LoadText(IDS_DISC_PRESENT));
}

TEST_F(StaleSenseTest, ReservationConflictWithStaleSenseIsNoAnswerEither) {
  model.FailCommand('D', 0x00, 0x18, kNoMedium);  // TEST UNIT READY, RESERVATION CONFLICT
  window->Click(IDC_APPLY);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Log(), LoadText(IDS_DISC_PRESENT));
}

// The same sense with CHECK CONDITION is the drive's answer.
TEST_F(StaleSenseTest, CheckConditionNoMediumStillMeansNoDisc) {
  model.SetDisc('D', model::DiscState::NoDiscTrayClosed);
  window->Click(IDC_APPLY);
  EXPECT_FALSE(Writes().empty());
  EXPECT_EQ(Log(), LoadText(IDS_COMPLETE));
}

}  // namespace
