// vdu with the Linux build's drive names (platform/linux/linux_services.cpp in
// place of the letters) over the drive model: a stable name such as
// /dev/disk/by-id/... that udev moves to another node during --wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/vdu.h"
#include "platform/device.h"
#include "platform/linux/sg_nodes.h"
#include "tests/model/drive_model.h"
#include "tests/support/records.h"
#include "tests/unit/linux/temp_tree.h"

namespace {

using Json = nlohmann::json;

// Where udev would put the drive's by-id link, under the test's own tree.
constexpr char kByIdLink[] = "disk/by-id/usb-VANTORA_BD-RE_VBR-1200-0:0";

// The model's drives on generic nodes: /dev/sg1 is the drive on E:, /dev/sg2
// the one on F:, and so on.
class NodesOfModel final : public DeviceService {
 public:
  explicit NodesOfModel(model::DriveModel& model) : model_(model) {}

  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    return model_.Open(LetterPath(path).c_str(), error);
  }
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    return model_.PassThrough(handle, block);
  }
  void Close(DeviceHandle handle) override { model_.Close(handle); }
  bool IsCdrom(const char* path) override { return model_.IsCdrom(LetterPath(path).c_str()); }
  // No other program reaches these nodes: no lock on a /dev of the machine.
  bool SharedWithOtherPrograms() override { return false; }

 private:
  static std::string LetterPath(const char* path) {
    sg_nodes::Node node;
    if (path == nullptr || !sg_nodes::ParseNodePath(path, false, &node) ||
        node.kind != sg_nodes::NodeKind::kGeneric || node.number == 0 || node.number > 22) {
      return "no such node";
    }
    return std::string("\\\\.\\") + static_cast<char>('D' + node.number) + ":";
  }

  model::DriveModel& model_;
};

struct MovedLinkCase {
  const char* name;
  model::DeviceKind kind;  // the drive on the node the link moves to
  const char* vendor;
  const char* product;
  int exit;
  std::size_t newWrites;  // settings written to the drive the link moved to
  const char* device;     // as JSON names it, then its product
  const char* named;
  const char* message;  // the last line of its messages
};

void PrintTo(const MovedLinkCase& c, std::ostream* os) { *os << c.name; }

class MovedLinkTest : public ::testing::TestWithParam<MovedLinkCase> {
 protected:
  void SetUp() override {
    testenv::ResetSharedRecords();
    SetDeviceService(&nodes);
    ASSERT_TRUE(tree.ok());
  }
  void TearDown() override { SetDeviceService(nullptr); }

  std::size_t WritesTo(char letter) const {
    std::size_t writes = 0;
    for (const model::RecordedRequest& r : model.RequestsTo(letter)) {
      if (r.cdb[0] == 0x3B || r.cdb[0] == 0xBB) ++writes;
    }
    return writes;
  }

  model::DriveModel model;
  NodesOfModel nodes{model};
  linux_test::TempTree tree;
};

// The drive waited for stays on its old node, its disc taken out: written
// there, the run would have followed the name as it was before the wait.
TEST_P(MovedLinkTest, TheNodeTheLinkLeadsToAfterTheWaitDecides) {
  const MovedLinkCase& c = GetParam();
  model.AddDrive('E', model::MakerDriveSpec());
  model.SetDisc('E', model::DiscState::DiscPresent);
  model::DriveSpec spec =
      c.kind == model::DeviceKind::MakerDrive ? model::MakerDriveSpec() : model::OtherOpticalSpec();
  model::SetInquiryTexts(spec, c.vendor, c.product, "1.10", "");
  model.AddDrive('F', spec);
  const std::string link = tree.Path(kByIdLink);
  tree.Link(kByIdLink, "/dev/sg1");

  std::uint64_t now = 0;
  int pauses = 0;
  CliBuild build;
  build.nowMs = [&] { return now; };
  build.asleepMs = [] { return std::uint64_t{0}; };
  build.sleepMs = [&](std::uint32_t ms) {
    now += ms;
    if (++pauses != 3) return;
    model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
    std::filesystem::remove(link);
    tree.Link(kByIdLink, "/dev/sg2");
  };
  testenv::CapturedOutput captured;
  EXPECT_EQ(RunVdu({"set", link, "--quiet", "persistent", "--save", "--wait", "60", "--json"},
                   build, captured),
            c.exit)
      << captured.out << captured.err;
  EXPECT_GE(pauses, 3);
  EXPECT_EQ(WritesTo('E'), 0u);
  EXPECT_EQ(WritesTo('F'), c.newWrites);
  const Json json = Json::parse(captured.out);
  EXPECT_EQ(json["device"], c.device);
  EXPECT_EQ(json["product"], c.named);
  ASSERT_FALSE(json["messages"].empty()) << json.dump();
  EXPECT_EQ(json["messages"].back(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, MovedLinkTest,
    ::testing::Values(
        MovedLinkCase{"SameProduct", model::DeviceKind::MakerDrive, "VANTORA ", "BD-RE  VBR-1200",
                      kExitDone, 1, "/dev/sg2", "BD-RE  VBR-1200", "complete"},
        MovedLinkCase{"AnotherProduct", model::DeviceKind::MakerDrive, "VANTORA ", "BD-RW MZK-481",
                      kExitNotOffered, 0, "/dev/sg2", "BD-RW MZK-481",
                      "/dev/sg2: the drive does not offer Persistent Quiet Mode; nothing was "
                      "written."},
        // Another maker's drive is not the one waited for: gone, nothing written.
        MovedLinkCase{"AnotherMakersDrive", model::DeviceKind::OtherOptical, "OTHERCO ",
                      "DVD-RW ZX-2400", kExitNoSuchDrive, 0, "/dev/sg1", "BD-RE  VBR-1200",
                      "/dev/sg1: the drive went away while vdu waited for its disc to be taken "
                      "out; nothing was written."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
