/*
 * Sends hand-built SCSI requests to simulated drives and checks what comes back: status, sense,
 * reply bytes and the guard bytes past the reply. Requests go through PassThrough on a handle from
 * Open, so a test adds a drive and opens it before it sends. Setting writes are confirmed in the
 * drive's image and saved values, not only by their status. Faults are set first and act on later
 * requests, and the model's records show afterwards what was opened, sent and closed. The last
 * tests set up the same model from scenario text.
 */
#include "tests/model/drive_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/native/test_hooks.h"
#include "tests/model/scenario.h"
#include "tests/support/guarded_request.h"
#include "transport/pass_through.h"

namespace model {
namespace {

using testenv::kGuardByte;

using Request = testenv::GuardedRequest;

// The request arguments are CDB length, direction (1 in, 0 out, 2 none), transfer length and CDB
// bytes. Bytes 6 to 8 hold the length asked for, here 0x000100 = 256, the same as the transfer
// length.
Request ReadSettings(std::uint8_t mode = 1) {
  return Request(12, 1, 256, {0x3C, mode, 0xF4, 0, 0, 0, 0, 0x01, 0});
}
Request ReadIdentity() { return Request(12, 1, 48, {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30}, 1); }
Request TestUnitReady() { return Request(6, 2, 0, {0x00}); }
Request ReadDiscInformation() { return Request(10, 1, 34, {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22}); }
Request ReadTrackInformation() { return Request(12, 1, 100, {0x52, 0, 0, 0, 0, 0, 0, 0, 0x64}); }
Request ReadToc() { return Request(10, 1, 48, {0x43, 0, 0, 0, 0, 0, 0x01, 0, 0x30}); }
// Byte 4 selects the media event class, bit 4. The length of 8 leaves room for the 4-byte header
// and one 4-byte event.
Request GetEventStatus() { return Request(10, 1, 8, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08}); }

// Builds a 256-byte write that begins with `form` and is zero after it. `form` must fit in the
// area, since the copy does not check its length.
Request SettingWrite(std::initializer_list<std::uint8_t> form) {
  Request request(12, 0, 256, {0x3B, 0x01, 0xFA, 0, 0, 0, 0, 0x01, 0});
  // The area starts out full of guard bytes; without this fill they would be sent as part of the
  // setting.
  std::fill(request.area.begin(), request.area.begin() + 256, 0);
  std::size_t i = 0;
  for (std::uint8_t byte : form) request.area[i++] = byte;
  return request;
}

// Saving sets two bits, 0x08 in byte 1 and 0x40 in byte 10. Mode 1 without saving puts 0x81 in
// byte 10; mode 3 with saving puts 0xC3 there.
Request QuietCdb(std::uint8_t mode, bool save) {
  return Request(12, 1, 0,
                 {0xBB, static_cast<std::uint8_t>(save ? 0x08 : 0x00), 0, 0, 0, 0, 0, 0, 0, 0,
                  static_cast<std::uint8_t>(0x80 | (save ? 0x40 : 0) | mode), 0});
}

Request QuietFallback(std::uint8_t code) {
  Request request(12, 0, 2, {0x3B, 0x01, 0xED, 0x00, 0x01, 0x66, 0, 0, 0x02});
  request.area[0] = 0xFF;
  request.area[1] = code;
  return request;
}

class DriveModelTest : public testing::Test {
 protected:
  void SetUp() override {
    drives.AddDrive('E', DeviceKind::MakerDrive);
    handle = drives.Open("\\\\.\\E:");
    ASSERT_NE(handle, kInvalidDeviceHandle);
  }
  // True means only that the request was carried out. A command the drive refuses also returns
  // true, with the refusal in ScsiStatus and the sense bytes, so a test has to look at both.
  bool Send(Request& request) { return drives.PassThrough(handle, request.block); }
  std::uint8_t ImageByte(std::size_t index) { return drives.Image('E')[index]; }

  DriveModel drives;
  DeviceHandle handle = kInvalidDeviceHandle;
};

// --- Disc states and the media probe's commands ---

struct DiscCase {
  const char* name;
  DiscState state;
  std::uint8_t status;
  Sense sense;
  std::uint8_t mediaStatus;
  friend void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }
};

class DiscStates : public DriveModelTest, public testing::WithParamInterface<DiscCase> {};

TEST_P(DiscStates, MediaCommandsAnswerWithTheStateSense) {
  const DiscCase& c = GetParam();
  drives.SetDisc('E', c.state);
  for (Request request :
       {TestUnitReady(), ReadDiscInformation(), ReadTrackInformation(), ReadToc()}) {
    ASSERT_TRUE(Send(request));
    EXPECT_EQ(request.block.sptd.ScsiStatus, c.status) << int{request.block.sptd.Cdb[0]};
    EXPECT_EQ(request.SenseData(), c.status == 0 ? Sense{} : c.sense);
    if (c.status != 0) {
      // 0x70 marks a current error in fixed format. Byte 7 counts the bytes after it, so 10 means
      // 18 bytes of sense in all.
      EXPECT_EQ(request.block.sense[0], 0x70);
      EXPECT_EQ(request.block.sense[7], 10);
    }
    EXPECT_TRUE(request.GuardIntact());
  }
  // Event status is answered with good status in all four disc states, unlike the commands above.
  // Byte 5 follows the 4-byte header and the event code: bit 0 is an open tray, bit 1 a disc
  // present, so a loading disc already gives 0x02.
  Request event = GetEventStatus();
  ASSERT_TRUE(Send(event));
  EXPECT_EQ(event.block.sptd.ScsiStatus, 0);
  EXPECT_EQ(event.area[5], c.mediaStatus);
  EXPECT_TRUE(event.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Model, DiscStates,
    testing::Values(
        DiscCase{"TrayClosedEmpty", DiscState::NoDiscTrayClosed, 0x02, {0x02, 0x3A, 0x01}, 0x00},
        DiscCase{"TrayOpen", DiscState::TrayOpen, 0x02, {0x02, 0x3A, 0x02}, 0x01},
        DiscCase{"Loading", DiscState::DiscLoading, 0x02, {0x02, 0x04, 0x01}, 0x02},
        DiscCase{"Present", DiscState::DiscPresent, 0x00, {}, 0x02}),
    [](const testing::TestParamInfo<DiscCase>& param) { return param.param.name; });

// With 3 set, two media commands are told that the drive is becoming ready and the third succeeds:
// the count includes the command that succeeds.
TEST_F(DriveModelTest, LoadingDiscBecomesReadyAfterTheSetNumberOfMediaCommands) {
  drives.SetDisc('E', DiscState::DiscLoading, 3);
  Request first = TestUnitReady();
  Request second = TestUnitReady();
  Request third = TestUnitReady();
  ASSERT_TRUE(Send(first));
  ASSERT_TRUE(Send(second));
  ASSERT_TRUE(Send(third));
  EXPECT_EQ(first.SenseData(), (Sense{0x02, 0x04, 0x01}));
  EXPECT_EQ(second.SenseData(), (Sense{0x02, 0x04, 0x01}));
  EXPECT_EQ(third.block.sptd.ScsiStatus, 0);
  EXPECT_EQ(drives.Disc('E'), DiscState::DiscPresent);
}

// --- Identity, settings and kinds of device ---

TEST(DriveModelKinds, IdentityAndSettingsByKind) {
  DriveModel drives;
  drives.AddDrive('C', DeviceKind::HardDisk);
  drives.AddDrive('D', DeviceKind::OtherOptical);
  drives.AddDrive('E', DeviceKind::MakerDrive);
  struct Case {
    char letter;
    bool identityGood;
    bool hasFamily;
    bool settingsGood;
  };
  // The kinds differ step by step: the hard disk refuses both reads, the other optical drive
  // answers the identity read without the family text, and the maker drive has that text and the
  // settings as well.
  for (const Case& c : {Case{'C', false, false, false}, Case{'D', true, false, false},
                        Case{'E', true, true, true}}) {
    const std::string path = std::string("\\\\.\\") + c.letter + ":";
    const DeviceHandle handle = drives.Open(path.c_str());
    ASSERT_NE(handle, kInvalidDeviceHandle);
    Request identity = ReadIdentity();
    ASSERT_TRUE(drives.PassThrough(handle, identity.block));
    EXPECT_EQ(identity.block.sptd.ScsiStatus == 0, c.identityGood) << c.letter;
    if (!c.identityGood) {
      EXPECT_EQ(identity.SenseData(), (Sense{0x05, 0x24, 0x00}));
    }
    // Bytes 16 to 47 of the 48-byte reply hold the text. The hard disk goes through the same
    // search, which must find nothing after its refused read.
    const std::string text(identity.area.begin() + 16, identity.area.begin() + 48);
    EXPECT_EQ(text.find(VDU_FAMILY_IDENTITY) != std::string::npos, c.hasFamily) << c.letter;
    EXPECT_TRUE(identity.GuardIntact());

    Request settings = ReadSettings();
    ASSERT_TRUE(drives.PassThrough(handle, settings.block));
    EXPECT_EQ(settings.block.sptd.ScsiStatus == 0, c.settingsGood) << c.letter;

    Request inquiry(12, 1, 254, {0x12, 0, 0, 0, 0xFE, 0});
    ASSERT_TRUE(drives.PassThrough(handle, inquiry.block));
    EXPECT_EQ(inquiry.block.sptd.ScsiStatus, 0);
    EXPECT_EQ(inquiry.area[kInquirySize], kGuardByte);  // a short reply
    drives.Close(handle);
  }
}

TEST_F(DriveModelTest, SettingsImageInBothModesUpToTheAllocationLength) {
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    Request request = ReadSettings(mode);
    ASSERT_TRUE(Send(request));
    EXPECT_EQ(request.area[2], 2);
    EXPECT_EQ(request.area[9], 1);
    EXPECT_EQ(request.area[16], 1);
    EXPECT_EQ(request.area[17], 0);
    EXPECT_TRUE(request.GuardIntact());
  }
  // The transfer length is still 256, but the CDB asks for 3 bytes. The smaller number rules, so
  // byte 3 keeps its guard value.
  Request part(12, 1, 256, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0, 0x03});
  ASSERT_TRUE(Send(part));
  EXPECT_EQ(part.area[2], 2);
  EXPECT_EQ(part.area[3], kGuardByte);
}

TEST_F(DriveModelTest, InquiryTexts) {
  // The texts are padded with spaces to fixed widths: the 7-character vendor gets 1 to make 8, the
  // 13-character product gets 3 to make 16. With the 4-character revision and the 2 extra bytes
  // they fill bytes 8 to 37.
  drives.SetInquiry('E', "VANTORA", "BD-RE MZK-481", "2.00", "XY");
  Request inquiry(12, 1, 254, {0x12, 0, 0, 0, 0xFE, 0});
  ASSERT_TRUE(Send(inquiry));
  const std::string text(inquiry.area.begin() + 8, inquiry.area.begin() + 38);
  EXPECT_EQ(text, std::string("VANTORA BD-RE MZK-481   2.00XY"));
  EXPECT_EQ(inquiry.area[38], 0);
}

// --- The write doors ---

TEST_F(DriveModelTest, PeakPowerReducerWriteAndSave) {
  Request on = SettingWrite({0x0A, 0x00, 0x01, 0x00});
  ASSERT_TRUE(Send(on));
  EXPECT_EQ(on.block.sptd.ScsiStatus, 0);
  EXPECT_EQ(ImageByte(17), 1);
  EXPECT_FALSE(drives.Saved('E').peakPowerSaved);
  // Byte 2 of the form is the switch and byte 3 asks for saving. The saved value is 0 here, so
  // peakPowerSaved is needed to tell a saved "off" from nothing saved.
  Request offSaved = SettingWrite({0x0A, 0x00, 0x00, 0x01});
  ASSERT_TRUE(Send(offSaved));
  EXPECT_EQ(ImageByte(17), 0);
  EXPECT_TRUE(drives.Saved('E').peakPowerSaved);
  EXPECT_EQ(drives.Saved('E').peakPower, 0);
}

TEST_F(DriveModelTest, ReadErrorModeForms) {
  struct Case {
    std::uint8_t on, level;
  };
  for (const Case& c : {Case{0x01, 0x08}, Case{0x01, 0xFE}, Case{0x00, 0x00}}) {
    Request write = SettingWrite({0x01, 0x80, c.on, c.level, 0x40, 0x00});
    ASSERT_TRUE(Send(write));
    EXPECT_EQ(write.block.sptd.ScsiStatus, 0);
    EXPECT_EQ(ImageByte(4), c.on);
    EXPECT_EQ(ImageByte(5), c.level);
  }
}

TEST_F(DriveModelTest, QuietModeCommandAndSave) {
  Request performance = QuietCdb(1, false);
  ASSERT_TRUE(Send(performance));
  EXPECT_EQ(performance.block.sptd.ScsiStatus, 0);
  EXPECT_EQ(ImageByte(2), 1);
  EXPECT_FALSE(drives.Saved('E').quietSaved);
  Request persistent = QuietCdb(3, true);
  ASSERT_TRUE(Send(persistent));
  EXPECT_EQ(ImageByte(2), 3);
  EXPECT_TRUE(drives.Saved('E').quietSaved);
  EXPECT_EQ(drives.Saved('E').quietMode, 3);
}

TEST_F(DriveModelTest, QuietModeFallbackCodes) {
  // The codes wrap around: modes 0 to 2 are 0xFD to 0xFF, and mode 3 is 0xFC because 0x100 would
  // not fit in a byte.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0xFD, 0}, {0xFE, 1}, {0xFF, 2}, {0xFC, 3}};
  for (const auto& [code, mode] : cases) {
    Request write = QuietFallback(code);
    ASSERT_TRUE(Send(write));
    EXPECT_EQ(write.block.sptd.ScsiStatus, 0);
    EXPECT_EQ(ImageByte(2), mode);
  }
}

TEST_F(DriveModelTest, DoorsOfFeaturesNotOfferedRefuse) {
  // With these three image bytes the drive refuses the writes below. Byte 2 is set to 4, a value
  // that none of the quiet commands in these tests writes, so the check at the end shows that the
  // refused ones left it alone.
  drives.SetImageByte('E', 2, 4);
  drives.SetImageByte('E', 9, 0);
  drives.SetImageByte('E', 16, 0);
  for (Request request :
       {SettingWrite({0x0A, 0x00, 0x01, 0x00}), SettingWrite({0x01, 0x80, 0x01, 0x08, 0x40}),
        QuietCdb(2, true), QuietFallback(0xFF), SettingWrite({0x07, 0x00, 0x01, 0x00})}) {
    ASSERT_TRUE(Send(request));
    EXPECT_EQ(request.block.sptd.ScsiStatus, kStatusCheckCondition);
    EXPECT_EQ(request.block.sense[kSenseKeyByte], 0x05);
  }
  EXPECT_EQ(ImageByte(2), 4);
  EXPECT_EQ(ImageByte(4), 0);
  EXPECT_EQ(ImageByte(17), 0);
}

TEST_F(DriveModelTest, WritesAreTakenWithADiscIn) {
  drives.SetDisc('E', DiscState::DiscPresent);
  Request write = SettingWrite({0x0A, 0x00, 0x01, 0x00});
  ASSERT_TRUE(Send(write));
  EXPECT_EQ(ImageByte(17), 1);
}

TEST_F(DriveModelTest, IgnoredWritesSucceedWithoutEffectThenTakeHold) {
  // Two writes report good status while the image stays at 0; the third changes it. Status alone
  // therefore cannot show that a write took hold, only a look at the image can.
  drives.IgnoreWrites('E', WriteDoor::PeakPower, 2);
  for (int attempt = 0; attempt < 3; ++attempt) {
    Request write = SettingWrite({0x0A, 0x00, 0x01, 0x00});
    ASSERT_TRUE(Send(write));
    EXPECT_EQ(write.block.sptd.ScsiStatus, 0);
    EXPECT_EQ(ImageByte(17), attempt < 2 ? 0 : 1) << attempt;
  }
}

// --- Faults ---

TEST_F(DriveModelTest, FailedCommandIsOneShotOrSticky) {
  drives.FailCommand('E', kOpReadBuffer, kStatusBusy, {}, 1);
  Request busy = ReadSettings();
  ASSERT_TRUE(Send(busy));
  EXPECT_EQ(busy.block.sptd.ScsiStatus, kStatusBusy);
  EXPECT_EQ(busy.area[0], kGuardByte);
  Request good = ReadSettings();
  ASSERT_TRUE(Send(good));
  EXPECT_EQ(good.block.sptd.ScsiStatus, 0);

  // The first fault ended after one command. This one is sticky and matches any opcode, so it hits
  // all three requests, 0x3C and 0x00 alike.
  drives.FailCommand('E', kAnyOpcode, kStatusCheckCondition, {0x04, 0x08, 0x01}, kSticky);
  for (Request request : {ReadSettings(), TestUnitReady(), ReadSettings()}) {
    ASSERT_TRUE(Send(request));
    EXPECT_EQ(request.SenseData(), (Sense{0x04, 0x08, 0x01}));
  }
}

TEST_F(DriveModelTest, FaultWithABufferIdHitsOnlyThatBuffer) {
  ScenarioOptions options;
  std::string error;
  ASSERT_TRUE(ApplyDirective(
      drives, "fault E fail opcode=0x3C buffer=0xF4 status=0x02 sense=06/29/00", &options, &error))
      << error;
  // The fault compares CDB byte 2: 0xF1 here passes without using the fault up, and 0xF4 next is
  // hit. Given no count, the fault acts once, so the repeat succeeds.
  Request identity = ReadIdentity();
  ASSERT_TRUE(Send(identity));
  EXPECT_EQ(identity.block.sptd.ScsiStatus, 0);
  Request settings = ReadSettings();
  ASSERT_TRUE(Send(settings));
  EXPECT_EQ(settings.SenseData(), (Sense{0x06, 0x29, 0x00}));
  Request again = ReadSettings();
  ASSERT_TRUE(Send(again));
  EXPECT_EQ(again.block.sptd.ScsiStatus, 0);
}

TEST_F(DriveModelTest, IoctlFailureLeavesTheBlockAlone) {
  Fault fault;
  fault.kind = FaultKind::IoctlFail;
  drives.AddFault('E', fault);
  Request request = ReadSettings();
  // Takes the raw bytes of the whole block, so that a change in any field shows, the status and
  // the sense area included.
  auto bytes = [&] {
    std::vector<std::uint8_t> raw(sizeof(request.block));
    std::memcpy(raw.data(), &request.block, sizeof(request.block));
    return raw;
  };
  const std::vector<std::uint8_t> before = bytes();
  EXPECT_FALSE(Send(request));
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(request.area[0], kGuardByte);
}

TEST_F(DriveModelTest, GarbageAndShortRepliesStayInsideTheTransferLength) {
  drives.GarbageReply('E', kOpReadBuffer);
  // The CDB asks for 256 bytes but the transfer has room for 40. The reply must stop there, which
  // the guard bytes show; the comparison further down makes sure that something was written at
  // all.
  Request garbage(12, 1, 40, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0});
  ASSERT_TRUE(Send(garbage));
  EXPECT_TRUE(garbage.GuardIntact());
  EXPECT_NE(std::vector<std::uint8_t>(garbage.area.begin(), garbage.area.begin() + 40),
            std::vector<std::uint8_t>(40, kGuardByte));

  drives.ShortReply('E', kOpReadBuffer, 10);
  Request shortened = ReadSettings();
  ASSERT_TRUE(Send(shortened));
  EXPECT_EQ(shortened.area[2], 2);
  EXPECT_EQ(shortened.area[10], kGuardByte);
  EXPECT_EQ(drives.Requests().back().bytesIn, 10u);
}

TEST_F(DriveModelTest, HeldRequestEndsAtItsTimeOutOrOnRelease) {
  // Shortens the wait, so that the first request reaches its time-out quickly instead of holding
  // up the test.
  native_hooks::SetTimeScale(0.001);
  drives.NeverAnswer('E', kOpTestUnitReady, 2);
  Request timedOut = TestUnitReady();
  EXPECT_FALSE(Send(timedOut));
  // Now the time-out is far away, so it is the release that ends the second request.
  native_hooks::SetTimeScale(1000.0);
  bool result = true;
  std::thread worker([&] {
    Request held = TestUnitReady();
    result = Send(held);
  });
  while (drives.HeldRequests() == 0) std::this_thread::yield();
  // Comes after the loop above has seen the held request. Called sooner, it could run before there
  // was anything to release, and the worker would go on waiting.
  drives.ReleaseHeld();
  worker.join();
  // The scale is not part of the fixture: left at 1000, it would stay in force for later tests in
  // the same process.
  native_hooks::SetTimeScale(1.0);
  EXPECT_FALSE(result);
  EXPECT_EQ(drives.Requests().back().outcome, Outcome::IoctlFailed);
}

TEST_F(DriveModelTest, GoneDeviceFailsEverything) {
  drives.DeviceGone('E');
  Request request = TestUnitReady();
  EXPECT_FALSE(Send(request));
  EXPECT_EQ(drives.Open("\\\\.\\E:"), kInvalidDeviceHandle);
}

TEST_F(DriveModelTest, SenseGoesOnlyWhereTheRequestSays) {
  // Five bytes of room: the rest of the sense area stays as it was.
  Request narrow = TestUnitReady();
  narrow.block.sptd.SenseInfoLength = 5;
  std::memset(narrow.block.sense, 0xCC, sizeof(narrow.block.sense));
  ASSERT_TRUE(Send(narrow));
  EXPECT_EQ(narrow.block.sense[0], 0x70);
  EXPECT_EQ(narrow.block.sense[2], 0x02);
  EXPECT_EQ(narrow.block.sense[5], 0xCC);

  // An offset near the end of the block: clipped at the block's end.
  Request late = TestUnitReady();
  // Four bytes remain from this offset, so sense bytes 0 to 3 fit. Byte 0 and the key in byte 2
  // arrive there, and the usual sense area keeps its 0xCC.
  const std::size_t offset = sizeof(PassThroughBlock) - 4;
  late.block.sptd.SenseInfoOffset = static_cast<std::uint32_t>(offset);
  std::memset(late.block.sense, 0xCC, sizeof(late.block.sense));
  ASSERT_TRUE(Send(late));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&late.block);
  EXPECT_EQ(raw[offset], 0x70);
  EXPECT_EQ(raw[offset + 2], 0x02);
  EXPECT_EQ(late.block.sense[0], 0xCC);

  Request outside = TestUnitReady();
  outside.block.sptd.SenseInfoOffset = 4096;
  std::memset(outside.block.sense, 0xCC, sizeof(outside.block.sense));
  ASSERT_TRUE(Send(outside));
  EXPECT_EQ(outside.block.sense[0], 0xCC);
}

// --- Handles and records ---

TEST(DriveModelRecords, OpensClosesAndRequestsInOrder) {
  DriveModel drives;
  drives.AddDrive('E', DeviceKind::MakerDrive);
  // Three opens fail for three reasons: a fault that lasts for one open, a letter with no drive,
  // and a path without the device prefix. The fourth succeeds because the fault is used up.
  drives.FailOpen('E', 1);
  EXPECT_EQ(drives.Open("\\\\.\\E:"), kInvalidDeviceHandle);
  EXPECT_EQ(drives.Open("\\\\.\\F:"), kInvalidDeviceHandle);
  EXPECT_EQ(drives.Open("E:"), kInvalidDeviceHandle);
  const DeviceHandle handle = drives.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(drives.OpenHandles(), std::vector<DeviceHandle>{handle});

  Request write = SettingWrite({0x0A, 0x00, 0x01, 0x01});
  ASSERT_TRUE(drives.PassThrough(handle, write.block));
  drives.Close(handle);
  // The handle is closed, so the request fails, but it is still recorded; with no open drive
  // behind the handle, its letter is '?'.
  Request after = TestUnitReady();
  EXPECT_FALSE(drives.PassThrough(handle, after.block));

  EXPECT_EQ(drives.OpenCount(), 1);
  EXPECT_EQ(drives.CloseCount(), 1);
  EXPECT_TRUE(drives.OpenHandles().empty());
  const std::vector<Event> events = drives.Events();
  std::vector<EventKind> kinds;
  kinds.reserve(events.size());
  for (const Event& event : events) kinds.push_back(event.kind);
  EXPECT_EQ(kinds, (std::vector<EventKind>{
                       EventKind::OpenFailed, EventKind::OpenFailed, EventKind::OpenFailed,
                       EventKind::Open, EventKind::Request, EventKind::Close, EventKind::Request}));
  const std::vector<RecordedRequest> requests = drives.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& recorded = requests[0];
  EXPECT_EQ(recorded.letter, 'E');
  EXPECT_EQ(recorded.cdbLength, 12);
  EXPECT_EQ(recorded.dataIn, 0);
  EXPECT_EQ(recorded.dataTransferLength, 256u);
  EXPECT_EQ(recorded.timeOutValue, 10u);
  EXPECT_EQ(recorded.senseInfoLength, kSenseInfoLength);
  EXPECT_EQ(recorded.senseInfoOffset, offsetof(PassThroughBlock, sense));
  EXPECT_EQ(recorded.cdb[0], 0x3B);
  EXPECT_EQ(recorded.cdb[2], 0xFA);
  ASSERT_EQ(recorded.dataOut.size(), 256u);
  EXPECT_EQ(recorded.dataOut[0], 0x0A);
  EXPECT_EQ(recorded.thread, std::this_thread::get_id());
  EXPECT_EQ(recorded.outcome, Outcome::Good);
  EXPECT_EQ(requests[1].outcome, Outcome::IoctlFailed);
  EXPECT_EQ(requests[1].letter, '?');
}

// --- Scenario text ---

TEST(DriveModelScenario, DirectivesSetUpDrives) {
  DriveModel drives;
  ScenarioOptions options;
  std::string error;
  ASSERT_TRUE(ApplyScenario(drives,
                            "# comment\n"
                            "time-scale 0.5\n"
                            "drive C disk\n"
                            "drive E maker\n"
                            "disc E loading 2\n"
                            "image E 16=0, 2=0x03\n"
                            "product E BD-RE MZK-481\n"
                            "fault E fail opcode=0x3C status=2 sense=05/24/00 count=sticky\n"
                            "ignore-writes E quiet 1\n",
                            &options, &error))
      << error;
  EXPECT_EQ(options.timeScale, 0.5);
  EXPECT_TRUE(drives.HasDrive('C'));
  EXPECT_EQ(drives.Disc('E'), DiscState::DiscLoading);
  EXPECT_EQ(drives.Image('E')[16], 0);
  EXPECT_EQ(drives.Image('E')[2], 3);
  const DriveSpec spec = drives.Spec('E');
  EXPECT_EQ(std::string(spec.inquiry.begin() + 16, spec.inquiry.begin() + 32), "BD-RE MZK-481   ");
  EXPECT_EQ(std::string(spec.inquiry.begin() + 8, spec.inquiry.begin() + 16), "VANTORA ");
}

// A short answer to the settings read alone, as a scenario plays it: the
// identity read (mode 2) answers whole, and the request says what arrived.
TEST(DriveModelScenario, AShortFaultCanMatchCdbByteOne) {
  DriveModel drives;
  ScenarioOptions options;
  std::string error;
  ASSERT_TRUE(ApplyScenario(drives,
                            "drive E maker\n"
                            "fault E short opcode=0x3C cdb1=1 bytes=8 count=sticky\n",
                            &options, &error))
      << error;
  const DeviceHandle handle = drives.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  Request identity = ReadIdentity();
  ASSERT_TRUE(drives.PassThrough(handle, identity.block));
  // The model writes back the number of bytes that arrived: the settings reads below ask for 256
  // and come back with 8.
  EXPECT_EQ(identity.block.sptd.DataTransferLength, kIdentitySize);
  for (int i = 0; i < 2; ++i) {
    Request settings = ReadSettings();
    ASSERT_TRUE(drives.PassThrough(handle, settings.block));
    EXPECT_EQ(settings.block.sptd.ScsiStatus, 0);
    EXPECT_EQ(settings.block.sptd.DataTransferLength, 8u);
    EXPECT_EQ(settings.area[8], kGuardByte);
  }
  // Mode 0 puts 0 in CDB byte 1, so the sticky fault for 1 does not match and the image arrives
  // whole.
  Request polled = ReadSettings(0);
  ASSERT_TRUE(drives.PassThrough(handle, polled.block));
  EXPECT_EQ(polled.block.sptd.DataTransferLength, kImageSize);
  drives.Close(handle);
}

TEST(DriveModelScenario, BadLinesNameTheirLine) {
  // Each entry follows a good first line: 300 and 0x100 are above 255, drive F was never added,
  // the lower-case letter and the unknown words are refused, and a time scale of -1 or a count of
  // 0 is too low.
  const char* bad[] = {"drive E robot",
                       "image E 1=300",
                       "disc E",
                       "drive e maker",
                       "fault E fail opcode=0x3C colour=red",
                       "image F 1=1",
                       "nonsense E",
                       "time-scale -1",
                       "fault E late count=0",
                       "fault E fail buffer=0x100",
                       "ignore-writes E lid 1"};
  for (const char* line : bad) {
    // Built anew for each line, since the text adds drive E every time and must not meet the one
    // from the pass before.
    DriveModel drives;
    ScenarioOptions options;
    std::string error;
    EXPECT_FALSE(
        ApplyScenario(drives, std::string("drive E maker\n") + line + "\n", &options, &error))
        << line;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace model
