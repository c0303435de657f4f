// Cases the fuzz targets (tests/fuzz) found, each as the plainest scenario
// that shows it: a drive answering in a way no table expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "res/resource.h"
#include "tests/support/env.h"
#include "transport/pass_through.h"

namespace {

// The drive model, except that chosen commands end with a status other than
// CHECK CONDITION while the sense area holds stale "no medium" bytes.
class StaleSenseDrive final : public DeviceService {
 public:
  explicit StaleSenseDrive(model::DriveModel& drives) : drives_(drives) {}

  // The next `count` requests with `opcode` end with `status` and the stale sense.
  void Stale(std::uint8_t opcode, std::uint8_t status, int count) {
    opcode_ = opcode;
    status_ = status;
    left_ = count;
  }

  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    return drives_.Open(path, error);
  }
  void Close(DeviceHandle handle) override { drives_.Close(handle); }
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    if (left_ == 0 || block.sptd.Cdb[0] != opcode_) return drives_.PassThrough(handle, block);
    --left_;
    block.sptd.ScsiStatus = status_;
    std::uint8_t* sense = reinterpret_cast<std::uint8_t*>(&block) + block.sptd.SenseInfoOffset;
    sense[0] = 0x70;
    sense[kSenseKeyByte] = 0x02;
    sense[kSenseAscByte] = 0x3A;
    sense[kSenseAscqByte] = 0x00;
    return true;
  }

 private:
  model::DriveModel& drives_;
  std::uint8_t opcode_ = 0;
  std::uint8_t status_ = 0;
  int left_ = 0;
};

class StaleSenseTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&stale);
    model.AddDrive('D', model::DeviceKind::MakerDrive);
    model.SetDisc('D', model::DiscState::DiscPresent);
    native_hooks::SetTimeScale(0.25);
    Start();
    ASSERT_TRUE(dialog->Started());
    Log();
    dialog->StopStatusPoller();
    model.ClearRequests();
  }

  StaleSenseDrive stale{model};
};

// Found by fuzz_hostile_drive: BUSY (or any status but CHECK CONDITION) with
// "no medium" bytes left in the sense area made the media probe say "no
// disc", and Apply wrote to a drive holding one.
TEST_F(StaleSenseTest, BusyWithStaleNoMediumSenseIsNoAnswerAboutTheDisc) {
  stale.Stale(0x51, 0x08, 2);  // both READ DISC INFORMATION of the probe
  window->Click(IDC_APPLY);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Log(), LoadText(IDS_DISC_PRESENT));
}

TEST_F(StaleSenseTest, ReservationConflictWithStaleSenseIsNoAnswerEither) {
  stale.Stale(0x00, 0x18, 1);  // TEST UNIT READY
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
