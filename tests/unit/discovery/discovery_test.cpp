// Drive discovery: which devices become rows of the drive box, what each row
// reads, and the two requests sent to every device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

using model::EventKind;

// Runs DiscoverDrives against a modelled set of drives and compares what it leaves behind with
// what the model recorded. Each letter is opened in turn and asked for its identity with a READ
// BUFFER; only when MatchesFamilyIdentity finds the configured constant in that text does an
// INQUIRY follow, whose bytes make the row. The tests check the returned count, the list rows,
// DriveList and the model's log of opens, requests and closes against each other. InBuffer
// outlives a run, so some tests fill it with leftovers first to show that stale bytes neither
// match nor reach a row.
const std::string kFamily = VDU_FAMILY_IDENTITY;

// The dialog with its window but without its start: discovery is run by hand.
class DiscoveryTest : public testenv::DialogTest {
 protected:
  // The probe is installed before the dialog is attached, so device calls made from then on are
  // answered and logged by the model.
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
    AttachWithoutStart();
  }

  std::uint32_t Discover() { return dialog->DiscoverDrives(); }

  std::vector<std::string> Rows() const { return window->Rows(IDC_DRIVE_LIST); }

  // The kinds of event, in order, that touched `letter`.
  std::vector<EventKind> EventsOf(char letter) const {
    std::vector<EventKind> kinds;
    // The log is shared by all letters; filtering keeps its order, so comparing the result checks
    // both the sequence and the absence of extra events.
    for (const auto& e : model.Events()) {
      if (e.letter == letter) kinds.push_back(e.kind);
    }
    return kinds;
  }

  // The base class owns the model and is constructed first, so the model exists when the probe is
  // given it.
  probe::DeviceProbe probe{model};
};

model::DriveSpec MakerWithInquiry(const std::string& vendor, const std::string& product,
                                  const std::string& revision, const std::string& vendorSpecific) {
  model::DriveSpec spec = model::MakerDriveSpec();
  model::SetInquiryTexts(spec, vendor, product, revision, vendorSpecific);
  return spec;
}

TEST_F(DiscoveryTest, ListsOnlyTheMakersDrivesInLetterOrder) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.AddDrive('D', model::DeviceKind::HardDisk);
  model.AddDrive('E', MakerWithInquiry("VANTORA", "BD-RE VBR-1200", "1.05", "M1 240115"));
  model.AddDrive('F', model::DeviceKind::OtherOptical);
  model.AddDrive('H', MakerWithInquiry("VANTORA", "BD-RE MZK-481", "2.00", "M9 250101"));

  EXPECT_EQ(Discover(), 2u);

  // INQUIRY fields have fixed widths padded with blanks: 8 for the vendor, 16 for the product, 4
  // for the revision. The 14-character product is therefore followed by two blanks and the
  // 13-character one by three, while the text after the revision follows with no gap.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"E: VANTORA BD-RE VBR-1200  1.05M1 240115",
                                              "H: VANTORA BD-RE MZK-481   2.00M9 250101"}));
  // DriveList is packed in row order: H takes index 1 although F was probed in between.
  EXPECT_EQ(DriveList[0].letter, 'E');
  EXPECT_EQ(DriveList[1].letter, 'H');

  // Other devices are opened, asked for their identity and closed again.
  const std::vector<EventKind> probedOnly = {EventKind::Open, EventKind::Request, EventKind::Close};
  // The second request is the INQUIRY, sent on the handle that is already open, hence a single
  // Open and Close.
  const std::vector<EventKind> listed = {EventKind::Open, EventKind::Request, EventKind::Request,
                                         EventKind::Close};
  for (char letter : {'C', 'D', 'F'}) EXPECT_EQ(EventsOf(letter), probedOnly) << letter;
  for (char letter : {'E', 'H'}) EXPECT_EQ(EventsOf(letter), listed) << letter;
  // A letter with no device gives a failed open and nothing else; in particular no Close may
  // follow it.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (std::string("CDEFH").find(letter) != std::string::npos) continue;
    EXPECT_EQ(EventsOf(letter), std::vector<EventKind>{EventKind::OpenFailed}) << letter;
  }
  // Letters are visited C to Z, each closed before the next is opened.
  char last = 'B';
  int open = 0;
  for (const auto& e : model.Events()) {
    if (e.kind == EventKind::Open || e.kind == EventKind::OpenFailed) {
      // Strictly greater also rules out visiting a letter twice; starting from 'B' lets C pass as
      // the first.
      EXPECT_GT(e.letter, last);
      last = e.letter;
      EXPECT_EQ(open, 0) << "opened " << e.letter << " while another letter was open";
    }
    if (e.kind == EventKind::Open) ++open;
    if (e.kind == EventKind::Close) --open;
  }
  EXPECT_EQ(last, 'Z');

  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_TRUE(model.OpenHandles().empty());
  EXPECT_EQ(model.OpenCount(), model.CloseCount());
}

TEST_F(DiscoveryTest, SendsTheIdentityReadAndTheFullInquiry) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.AddDrive('E', model::DeviceKind::MakerDrive);

  ASSERT_EQ(Discover(), 1u);

  struct Expected {
    char letter;
    std::size_t index;
    std::array<std::uint8_t, 16> cdb;
    std::uint32_t length;
    std::uint32_t timeout;
  };
  // The allocation lengths inside the commands must agree with the transfer lengths below: 0x30 is
  // 48 and 0xFE is 254. The arrays hold 16 bytes for a 12-byte command, so the comparison also
  // requires the last four to be zero.
  const std::array<std::uint8_t, 16> identity = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0, 0, 0};
  const std::array<std::uint8_t, 16> inquiry = {0x12, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0};
  const Expected cases[] = {
      {'C', 0, identity, 48, 1},
      {'E', 0, identity, 48, 1},
      {'E', 1, inquiry, 254, 2},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << " request " << c.index);
    const auto requests = model.RequestsTo(c.letter);
    // Stops the test before a missing request is indexed past the end.
    ASSERT_GT(requests.size(), c.index);
    const model::RecordedRequest& r = requests[c.index];
    EXPECT_EQ(r.cdb, c.cdb);
    EXPECT_EQ(r.cdbLength, 12);
    EXPECT_EQ(r.dataIn, kScsiDataIn);
    EXPECT_EQ(r.dataTransferLength, c.length);
    EXPECT_EQ(r.timeOutValue, c.timeout);
    EXPECT_EQ(r.length, sizeof(ScsiPassThroughDirect));
    EXPECT_EQ(r.senseInfoLength, 18);
  }
  // The table looks only at the requests it names; these counts show that no others were sent and
  // that the hard disk got no INQUIRY.
  EXPECT_EQ(model.RequestsTo('C').size(), 1u);
  EXPECT_EQ(model.RequestsTo('E').size(), 2u);
}

TEST(DiscoveryIdentity, FamilyTableHoldsTheConfiguredConstant) {
  // The cut points used in the tests below, such as "first 11 characters", hold only for a
  // constant of 12 characters.
  ASSERT_EQ(kFamily.size(), kFamilyIdentityLength);
  EXPECT_STREQ(FamilyIdentityTable[0], VDU_FAMILY_IDENTITY);
}

TEST(DiscoveryIdentity, MatchesTheConstantAnywhereInTheText) {
  // If the configured constant has no capital letters, this copy equals it and must match; the
  // expected value in the table allows for that.
  std::string lower = kFamily;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string changed = kFamily;
  // Picks a replacement that differs from the character already there, whatever the constant is.
  changed[6] = changed[6] == '#' ? '$' : '#';
  const struct {
    const char* name;
    std::string text;
    int expected;
  } cases[] = {
      {"exactly the constant", kFamily, 1},
      {"after other text", "BD-" + kFamily, 1},
      {"inside other text", "BD-" + kFamily + "-1200", 1},
      {"after a near miss", kFamily.substr(0, 11) + kFamily, 1},
      {"first 11 characters only", kFamily.substr(0, 11), 0},
      {"last 11 characters only", kFamily.substr(1), 0},
      {"one character changed", changed, 0},
      {"other letter case", lower, lower == kFamily ? 1 : 0},
      {"split by a blank", kFamily.substr(0, 6) + " " + kFamily.substr(6), 0},
      {"empty", "", 0},
  };
  // The near miss matches 11 characters and fails on the twelfth, where the real constant begins,
  // so the search has to go on from there instead of giving up.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesFamilyIdentity(c.text.c_str()), c.expected) << c.name << ": " << c.text;
  }
}

TEST_F(DiscoveryTest, ListsADriveOnlyWhenItsIdentityTextHoldsTheConstant) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // The text fills bytes 16 to 47 of the 48-byte reply, 32 characters. 20 of filler plus the 12 of
  // the constant just fit; 26 leave room for only its first 6.
  const std::string filler20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string filler26 = filler20 + "UVWXYZ";
  const struct {
    const char* name;
    std::string identity;
    // Left in InBuffer from byte 48 on before the run.
    std::string afterReply;
    bool listed;
  } cases[] = {
      {"constant after other text", "BD-" + kFamily + "-1200", "", true},
      {"only 11 of its characters", "BD-" + kFamily.substr(0, 11), "", false},
      {"32 characters, constant at the very end", filler20 + kFamily, "", true},
      // Without byte 48 ending the text it would read on into the rest of the constant.
      {"32 characters, constant running past byte 47", filler26 + kFamily.substr(0, 6),
       kFamily.substr(6), false},
      {"empty text", "", "", false},
      {"text after a zero byte", std::string(1, '\0') + kFamily, "", false},
      {"constant cut by a zero byte", kFamily.substr(0, 5) + std::string(1, '\0') + kFamily, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.SetIdentity('E', c.identity);
    std::memset(InBuffer + 48, 'x', 64);
    std::memcpy(InBuffer + 48, c.afterReply.data(), c.afterReply.size());
    // Ends the leftovers, so a search that ran on past the reply would stop here. In the
    // running-past case the other 6 characters lie in bytes 48 to 53 and this zero in byte 54;
    // with no leftovers it is byte 48 itself.
    InBuffer[48 + c.afterReply.size()] = 0;
    const std::uint32_t found = Discover();
    EXPECT_EQ(found, c.listed ? 1u : 0u);
    EXPECT_EQ(Rows().size(), found);
    EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
    EXPECT_TRUE(model.OpenHandles().empty());
  }
}

TEST_F(DiscoveryTest, RowTextIsTheLetterAndInquiryBytes8To44) {
  model::DriveSpec longTexts =
      MakerWithInquiry("VANTORA", "BD-RE VBR-1200", "1.05", "ABCDEFGHIJKLMNOPQRST");
  // Bytes 8 to 19 remain before the zero, which are the 12 characters "VANTORA BD-R".
  model::DriveSpec zeroAt20 = model::MakerDriveSpec();
  zeroAt20.inquiry[20] = 0;

  const struct {
    const char* name;
    model::DriveSpec spec;
    void (*fault)(model::DriveModel&);
    std::string row;
  } cases[] = {
      {"no zero byte in bytes 8 to 44", longTexts, nullptr,
       "E: VANTORA BD-RE VBR-1200  1.05ABCDEFGHI"},
      {"zero byte at byte 20", zeroAt20, nullptr, "E: VANTORA BD-R"},
      {"INQUIRY fails", model::MakerDriveSpec(),
       [](model::DriveModel& m) {
         // The identity read has already succeeded, so a failed INQUIRY costs the drive its text
         // but not its place in the list.
         m.FailCommand('E', model::kOpInquiry, model::kStatusCheckCondition, {0x05, 0x24, 0x00});
       },
       "E: "},
      {"INQUIRY pass-through call fails", model::MakerDriveSpec(),
       [](model::DriveModel& m) {
         model::Fault fault;
         fault.kind = model::FaultKind::IoctlFail;
         fault.opcode = model::kOpInquiry;
         m.AddFault('E', fault);
       },
       "E: "},
      {"INQUIRY answers 20 bytes", model::MakerDriveSpec(),
       [](model::DriveModel& m) { m.ShortReply('E', model::kOpInquiry, 20); }, "E: VANTORA BD-R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.AddDrive('E', c.spec);
    if (c.fault != nullptr) c.fault(model);
    // Whatever an earlier command left there must not reach the row.
    std::memset(InBuffer, 'z', 256);
    EXPECT_EQ(Discover(), 1u);
    EXPECT_EQ(Rows(), std::vector<std::string>{c.row});
    EXPECT_EQ(DriveList[0].letter, 'E');
    // "E: " is 3 characters and bytes 8 to 44 are 37, together 40. The long text starts at byte
    // 36, so only its first 9 letters fit.
    EXPECT_LE(Rows().front().size(), 40u);
    model.RemoveDrive('E');
  }
}

TEST_F(DiscoveryTest, ASecondRunStartsFromAnEmptyBox) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('H', model::DeviceKind::MakerDrive);
  ASSERT_EQ(Discover(), 2u);
  ASSERT_EQ(Rows().size(), 2u);

  // Both earlier drives go and one new letter comes, so a row or a DriveList entry kept from the
  // first run would show up.
  model.RemoveDrive('E');
  model.RemoveDrive('H');
  model.AddDrive('G', MakerWithInquiry("VANTORA", "BD-RE VBR-1200", "1.05", "G"));
  EXPECT_EQ(Discover(), 1u);
  EXPECT_EQ(Rows(), std::vector<std::string>{"G: VANTORA BD-RE VBR-1200  1.05G"});
  EXPECT_EQ(DriveList[0].letter, 'G');

  model.RemoveDrive('G');
  EXPECT_EQ(Discover(), 0u);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_TRUE(model.OpenHandles().empty());
}

TEST_F(DiscoveryTest, ADeviceThatFailsItsIdentityReadIsSkipped) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  // E fails after it was opened and G at the open itself, with a good drive between them: neither
  // failure may end the run or leave a gap in DriveList, so F takes index 0.
  model.FailCommand('E', model::kOpReadBuffer, model::kStatusCheckCondition, {0x02, 0x04, 0x01});
  model.AddDrive('G', model::DeviceKind::MakerDrive);
  model.FailOpen('G');

  EXPECT_EQ(Discover(), 1u);
  EXPECT_EQ(DriveList[0].letter, 'F');
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].substr(0, 3), "F: ");
  // E was still closed; G could not be opened and was not asked anything.
  EXPECT_EQ(EventsOf('E'),
            (std::vector<EventKind>{EventKind::Open, EventKind::Request, EventKind::Close}));
  EXPECT_EQ(EventsOf('G'), std::vector<EventKind>{EventKind::OpenFailed});
  EXPECT_TRUE(model.OpenHandles().empty());
}

}  // namespace
