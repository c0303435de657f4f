// Restore Factory Default: the panel's factory positions, the writes they
// give, and "default setting" in place of "complete".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/settings/settings_fixture.h"

namespace {

using settings_test::Image;
using settings_test::kDrive;
using settings_test::PprWrite;
using settings_test::ProbeFull;
using settings_test::ProbeNoDisc;
using settings_test::QuietCommand;
using settings_test::SettingsRead;
using settings_test::SettingsTest;
using settings_test::SonveraStandardWrite;
using settings_test::WireRequest;

constexpr char kDefaultSetting[] = "default setting";

// Each write is followed by its read-back. Peak Power Reducer goes first because the quiet-drive
// mode is barred while it is ON; the read-back after the first write is what frees the second.
std::vector<WireRequest> FactoryWrites() {
  return {PprWrite(0, 1), SettingsRead(),         QuietCommand(0x08, 0xC2),
          SettingsRead(), SonveraStandardWrite(), SettingsRead()};
}

// Takes its first list by value, so the caller's list is left as it was.
std::vector<WireRequest> Concat(std::vector<WireRequest> a, const std::vector<WireRequest>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SettingsRestore : public SettingsTest {
 protected:
  // Every control that the restore sets, in its factory position.
  void ExpectFactoryPanel() {
    // Fits only a drive that offers all three settings. It is also called after a failed write and
    // after a refusal, since the restore sets the panel before it talks to the drive and does not
    // take the positions back.
    struct Position {
      int id;
      int check;
    };
    const Position positions[] = {
        {IDC_PPR_ON, 0},         {IDC_PPR_OFF, 1},          {IDC_PPR_SAVE, 1},
        {IDC_QUIET, 1},          {IDC_QUIET_PERSISTENT, 0}, {IDC_QUIET_PERFORMANCE, 0},
        {IDC_QUIET_STANDARD, 0}, {IDC_QUIET_SAVE, 1},       {IDC_SONVERA_STANDARD, 1},
        {IDC_SONVERA_MASTER, 0}, {IDC_SONVERA_PERFECT, 0},
    };
    // The positions that must be 0 are checked as well, so an old choice left on beside the
    // factory one is caught.
    for (const Position& p : positions)
      EXPECT_EQ(window->Check(p.id), p.check) << "control " << p.id;
    // A drive that starts with Peak Power Reducer ON has these disabled, so the restore must
    // enable them again and not only set their checks.
    for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
                   IDC_QUIET_DESC, IDC_QUIET_SAVE}) {
      EXPECT_TRUE(window->Enabled(id)) << "control " << id;
    }
    EXPECT_EQ(window->Text(IDC_QUIET_DESC), LoadText(IDS_DESC_QUIET));
    EXPECT_EQ(window->Text(IDC_SONVERA_DESC), LoadText(IDS_DESC_SONVERA_STANDARD));
    EXPECT_TRUE(dialog->QuietControlsActive);
  }
};

// Peak Power Reducer ON in the drive, Performance Mode, Perfect Mode: every
// control away from its factory position, the quiet-drive ones out of use.
const model::SettingsImage kFarFromFactory = Image({{17, 1}, {2, 1}, {4, 1}, {5, 0xFE}});

TEST_F(SettingsRestore, PutsThePanelToTheFactorySettingsAndWritesThem) {
  StartWith(kFarFromFactory);
  ASSERT_EQ(window->Check(IDC_PPR_ON), 1);
  ASSERT_FALSE(window->Enabled(IDC_QUIET));
  ASSERT_FALSE(dialog->QuietControlsActive);
  // Drops the requests made by the start, so the list below holds only what the restore sends: the
  // disc probe first, then the three writes.
  model.ClearRequests();
  window->Click(IDC_RESTORE_DEFAULTS);
  ExpectFactoryPanel();
  settings_test::ExpectWire(Wire(), Concat(ProbeNoDisc(), FactoryWrites()));
  EXPECT_EQ(Shown(), kDefaultSetting);
  EXPECT_TRUE(dialog->ApplySucceeded);
  // Every byte that was away from its factory value must move: 17 from 1 to 0, 2 from 1 to 2, 4
  // from 1 to 0 and 5 from 0xFE to 0.
  const model::SettingsImage now = model.Image(kDrive);
  EXPECT_EQ(now[17], 0);
  EXPECT_EQ(now[2], 2);
  EXPECT_EQ(now[4], 0);
  EXPECT_EQ(now[5], 0);
  // The save boxes are part of the factory positions, so these two settings must reach the drive's
  // saved values as well as its current ones.
  const model::SavedSettings saved = model.Saved(kDrive);
  EXPECT_TRUE(saved.peakPowerSaved);
  EXPECT_EQ(saved.peakPower, 0);
  EXPECT_TRUE(saved.quietSaved);
  EXPECT_EQ(saved.quietMode, 2);
}

TEST_F(SettingsRestore, InJapaneseShowsItsOwnDefaultSettingText) {
  SetUiLanguage(UiLanguage::Japanese);
  StartWith(kFarFromFactory);
  window->Click(IDC_RESTORE_DEFAULTS);
  const std::string shown = Shown();
  EXPECT_EQ(shown, LoadText(IDS_DEFAULT_SETTING));
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), LoadText(IDS_DESC_QUIET));
  SetUiLanguage(UiLanguage::English);
  // Shows that the Japanese text really differs; equal texts in both languages would let the check
  // above pass for nothing.
  EXPECT_NE(shown, kDefaultSetting);
}

TEST_F(SettingsRestore, AFailedSettingShowsItsLineAndNoDefaultSetting) {
  StartWith(kFarFromFactory);
  model.IgnoreWrites(kDrive, model::WriteDoor::PeakPower, 6);
  model.ClearRequests();
  // Set to true beforehand, so the false expected below can only come from this run.
  dialog->ApplySucceeded = true;
  window->Click(IDC_RESTORE_DEFAULTS);
  // Six tries of the Peak Power Reducer write, then no quiet-drive command, then one try of the
  // read-error mode: a failed setting does not stop a later one that does not depend on it.
  std::vector<WireRequest> want = ProbeNoDisc();
  settings_test::Attempts(want, PprWrite(0, 1), 6);
  // Peak Power Reducer ON still in every read-back: no quiet-drive mode.
  settings_test::Attempts(want, SonveraStandardWrite(), 1);
  settings_test::ExpectWire(Wire(), want);
  EXPECT_EQ(Shown(), "Cannot setting Peak Power Reducer.");
  EXPECT_FALSE(dialog->ApplySucceeded);
  ExpectFactoryPanel();
}

TEST_F(SettingsRestore, WithADiscRefusesAndKeepsTheFactoryPositionsForTheNextApply) {
  StartWith(kFarFromFactory);
  model.SetDisc(kDrive, model::DiscState::DiscPresent);
  model.ClearRequests();
  window->Click(IDC_RESTORE_DEFAULTS);
  // The refusal comes right after the probe, with no settings read or write behind it.
  settings_test::ExpectWire(Wire(), ProbeFull());
  EXPECT_EQ(Shown(), LoadText(IDS_DISC_PRESENT));
  EXPECT_FALSE(dialog->ApplySucceeded);
  ExpectFactoryPanel();
  EXPECT_EQ(model.Image(kDrive), kFarFromFactory);

  model.SetDisc(kDrive, model::DiscState::NoDiscTrayClosed);
  model.ClearRequests();
  // The panel kept the factory positions, so a plain Apply sends the very same requests. Only the
  // closing text differs: "complete" here, "default setting" after a restore.
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), Concat(ProbeNoDisc(), FactoryWrites()));
  EXPECT_EQ(Shown(), "complete");
  EXPECT_TRUE(dialog->ApplySucceeded);
}

TEST_F(SettingsRestore, ReenablesPersistentQuietModeOnTheModelThatHidesIt) {
  model::DriveSpec spec = model::MakerDriveSpec();
  // Peak Power Reducer stays OFF and byte 2 holds an offered mode, so neither is a reason for the
  // disabled button; the model name is.
  spec.image = Image({{2, 1}});
  // The vendor and product texts are padded with spaces to the 8 and 16 characters of the INQUIRY
  // fields.
  model::SetInquiryTexts(spec, "VANTORA ", "BD-RE  MZK-481  ", "1.00", "");
  StartWithSpec(spec);
  ASSERT_NE(window->Text(IDC_DRIVE_LIST).find("MZK-481"), std::string::npos);
  ASSERT_FALSE(window->Enabled(IDC_QUIET_PERSISTENT));
  window->Click(IDC_RESTORE_DEFAULTS);
  EXPECT_TRUE(window->Enabled(IDC_QUIET_PERSISTENT));
  ExpectFactoryPanel();
  EXPECT_EQ(Shown(), kDefaultSetting);
}

// Only the settings the drive offers are touched, in the panel and on the wire.
TEST_F(SettingsRestore, LeavesWhatTheDriveDoesNotOffer) {
  // Only the quiet-drive mode is offered, and it starts in Standard Mode, so the restore has one
  // visible move to make, from Standard to Quiet.
  StartWith(Image({{16, 0}, {9, 0}, {2, 0}}));
  for (int id : {IDC_PPR_ON, IDC_PPR_OFF, IDC_PPR_SAVE, IDC_SONVERA_STANDARD}) {
    ASSERT_EQ(window->Check(id), 0) << id;
  }
  model.ClearRequests();
  window->Click(IDC_RESTORE_DEFAULTS);
  for (int id : {IDC_PPR_ON, IDC_PPR_OFF, IDC_PPR_SAVE, IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER,
                 IDC_SONVERA_PERFECT}) {
    EXPECT_EQ(window->Check(id), 0) << id;
  }
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), "");
  EXPECT_EQ(window->Check(IDC_QUIET), 1);
  EXPECT_EQ(window->Check(IDC_QUIET_STANDARD), 0);
  std::vector<WireRequest> want = ProbeNoDisc();
  settings_test::Attempts(want, QuietCommand(0x08, 0xC2), 1);
  settings_test::ExpectWire(Wire(), want);
  EXPECT_EQ(Shown(), kDefaultSetting);
}

TEST_F(SettingsRestore, QuietModeNotOfferedLeavesItsControls) {
  StartWith(Image({{2, 4}, {4, 1}, {5, 8}}));
  ASSERT_FALSE(window->Enabled(IDC_QUIET));
  model.ClearRequests();
  window->Click(IDC_RESTORE_DEFAULTS);
  for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD}) {
    EXPECT_FALSE(window->Enabled(id)) << id;
    EXPECT_EQ(window->Check(id), 0) << id;
  }
  // Byte 17 is already 0, yet the OFF write is sent once all the same: the restore does not skip a
  // setting because the drive holds its value already.
  std::vector<WireRequest> want = ProbeNoDisc();
  settings_test::Attempts(want, PprWrite(0, 1), 1);
  settings_test::Attempts(want, SonveraStandardWrite(), 1);
  settings_test::ExpectWire(Wire(), want);
  // A setting the drive does not offer is passed over without counting as a failure.
  EXPECT_EQ(Shown(), kDefaultSetting);
}

// The success text replaces the queue; appended to it, "queued before" would come out first.
TEST_F(SettingsRestore, QueuedLinesAreDroppedByASuccess) {
  StartWith(model::DefaultImage());
  AppendStatusText("queued before");
  window->Click(IDC_RESTORE_DEFAULTS);
  EXPECT_EQ(Shown(), kDefaultSetting);
}

}  // namespace
