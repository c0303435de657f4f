// Every write follows what the drive in use said last: a settings read that
// stops short of the bytes the program decides from is a failed read, and a
// read-back inside an Apply that bars a setting stops its writes.
#include <gtest/gtest.h>

#include <string>

#include "res/resource.h"
#include "tests/unit/settings/settings_fixture.h"

namespace {

using settings_test::Image;
using settings_test::kDrive;
using settings_test::SettingsTest;

// The settings read (READ BUFFER mode 1) answers GOOD with `bytes` of 256.
model::Fault ShortSettingsRead(std::uint32_t bytes) {
  model::Fault fault;
  fault.kind = model::FaultKind::ShortReply;
  fault.opcode = 0x3C;
  fault.cdb1 = 0x01;
  fault.count = model::kSticky;
  fault.bytes = bytes;
  return fault;
}

constexpr char kUnreadable[] = "Current drive setting\r\nunexpected error";

class LatestReadTest : public testenv::DialogTest {};

// Drive E offers Peak Power Reducer and the read-error mode; drive F offers
// neither and answers 8 of the 256 bytes. Its read must not be completed from
// E's bytes left in the buffer.
TEST_F(LatestReadTest, AShortReadOfTheNextDriveNeverDecodesThePreviousDrivesBytes) {
  model.AddDrive('E', model::MakerDriveSpec());
  model::DriveSpec f = model::MakerDriveSpec();
  f.image = Image({{16, 0}, {9, 0}});
  model.AddDrive('F', f);
  native_hooks::SetTimeScale(0.25);
  Start();
  ASSERT_TRUE(dialog->Started());
  ASSERT_EQ(dialog->DriveCount, 2u);
  Log();
  EXPECT_TRUE(dialog->PeakPowerSupported);
  model.AddFault('F', ShortSettingsRead(8));

  window->PickRow(IDC_DRIVE_LIST, 1);
  EXPECT_EQ(Log(), kUnreadable);
  EXPECT_FALSE(dialog->PeakPowerSupported);
  EXPECT_FALSE(dialog->ReadErrorModeSupported);
  EXPECT_FALSE(window->Enabled(IDC_APPLY));

  model.ClearRequests();
  window->Click(IDC_APPLY);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Log().find(LoadText(IDS_COMPLETE)), std::string::npos);
  EXPECT_FALSE(dialog->ApplySucceeded);
}

struct ShortCase {
  const char* name;
  std::uint32_t bytes;
  bool read;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortSettingsReadTest : public SettingsTest,
                              public ::testing::WithParamInterface<ShortCase> {};

// Bytes 0 to 17 are what the program decides from.
TEST_P(ShortSettingsReadTest, FewerThanEighteenBytesIsAFailedRead) {
  const ShortCase& c = GetParam();
  StartWith(model::DefaultImage());
  StopPoller();
  model.AddFault(kDrive, ShortSettingsRead(c.bytes));
  window->Click(IDC_CHECK_SETTING);
  EXPECT_EQ(Shown(), c.read ? testenv::Report("OFF", "Quiet Mode", "Standard Mode") : kUnreadable);
  EXPECT_EQ(dialog->PeakPowerSupported, c.read);
  EXPECT_EQ(dialog->ReadErrorModeSupported, c.read);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortSettingsReadTest,
                         ::testing::Values(ShortCase{"Nothing", 0, false},
                                           ShortCase{"Eight", 8, false},
                                           ShortCase{"Seventeen", 17, false},
                                           ShortCase{"Eighteen", 18, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Peak Power Reducer ON, and the drive ignores every OFF write: each read-back
// shows it ON still, so the quiet-drive mode is never written, not even
// through the fallback.
TEST_F(SettingsTest, AQuietModeBarredByTheReadBacksIsNotWritten) {
  StartWith(Image({{17, 1}}));
  model.IgnoreWrites(kDrive, model::WriteDoor::PeakPower, SettingAttempts);
  model.IgnoreWrites(kDrive, model::WriteDoor::QuietCdb, SettingAttempts);
  window->Click(IDC_PPR_OFF);
  ASSERT_TRUE(dialog->QuietControlsActive);
  window->Click(IDC_APPLY);
  EXPECT_TRUE(RequestsWith(0xBB).empty());
  int fallbacks = 0;
  int pprWrites = 0;
  for (const auto& r : RequestsWith(0x3B)) {
    fallbacks += r.cdb[2] == 0xED ? 1 : 0;
    pprWrites += r.cdb[2] == 0xFA && r.dataOut.at(0) == 0x0A ? 1 : 0;
  }
  EXPECT_EQ(fallbacks, 0);
  EXPECT_EQ(pprWrites, SettingAttempts);
  EXPECT_EQ(Shown(), LoadText(IDS_PPR_FAILED));
  EXPECT_FALSE(dialog->ApplySucceeded);
}

// The same drive once its Peak Power Reducer goes OFF: the quiet-drive mode
// follows as before.
TEST_F(SettingsTest, AQuietModeFreedByTheReadBacksIsWritten) {
  StartWith(Image({{17, 1}}));
  model.IgnoreWrites(kDrive, model::WriteDoor::PeakPower, 2);
  window->Click(IDC_PPR_OFF);
  window->Click(IDC_APPLY);
  EXPECT_EQ(RequestsWith(0xBB).size(), 1u);
  EXPECT_EQ(model.Image(kDrive)[17], 0);
  EXPECT_EQ(Shown(), LoadText(IDS_COMPLETE));
  EXPECT_TRUE(dialog->ApplySucceeded);
}

}  // namespace
