// Generic node names, their discovery through a fake sysfs tree, and node
// owners from fake passwd and group files.
#include "platform/linux/sg_nodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/linux/temp_tree.h"

namespace {

using linux_test::TempTree;
using sg_nodes::Node;
using sg_nodes::NodeKind;

// DriveName as something GoogleTest compares and prints.
using NamePath = std::pair<std::string, std::string>;

NamePath Of(const DriveName& drive) { return {drive.name, drive.path}; }

// Keeps the order of the drives, so comparing two lists also checks the order in which they were
// found.
std::vector<NamePath> Of(const std::vector<DriveName>& drives) {
  std::vector<NamePath> pairs;
  pairs.reserve(drives.size());
  for (const DriveName& drive : drives) pairs.push_back(Of(drive));
  return pairs;
}

// The expected value for a drive known by its device path: name and path hold the same text, so
// "/dev/sg1" gives {"/dev/sg1", "/dev/sg1"}.
NamePath Generic(const char* path) { return {path, path}; }

// ---- Node names ----

struct NodePathCase {
  const char* text;
  bool allowBare;
  bool parses;
  NodeKind kind = NodeKind::kGeneric;
  unsigned number = 0;
  friend void PrintTo(const NodePathCase& c, std::ostream* os) {
    *os << '"' << c.text << '"' << (c.allowBare ? " bare allowed" : "");
  }
};

class NodePath : public testing::TestWithParam<NodePathCase> {};

TEST_P(NodePath, Parses) {
  const NodePathCase& c = GetParam();
  Node node;
  // A value that no case expects. An accepted name has to replace it, even with 0 for "/dev/sg0",
  // and a refused one has to leave it as it was.
  node.number = 12345;
  ASSERT_EQ(sg_nodes::ParseNodePath(c.text, c.allowBare, &node), c.parses);
  if (c.parses) {
    EXPECT_EQ(node.kind, c.kind);
    EXPECT_EQ(node.number, c.number);
  } else {
    EXPECT_EQ(node.number, 12345u);
  }
}

// Several cases sit on either side of a rule: nine digits pass and ten do not, "0" passes but "01"
// does not, and "sg2" depends on the bare flag alone. That flag relaxes nothing else here:
// "dev/sg1", a trailing space, a sign and capitals fail even with it set.
INSTANTIATE_TEST_SUITE_P(
    Names, NodePath,
    testing::Values(NodePathCase{"/dev/sg0", false, true, NodeKind::kGeneric, 0},
                    NodePathCase{"/dev/sg17", false, true, NodeKind::kGeneric, 17},
                    NodePathCase{"/dev/sr1", false, true, NodeKind::kCdrom, 1},
                    NodePathCase{"/dev/sg999999999", false, true, NodeKind::kGeneric, 999999999},
                    NodePathCase{"sg2", true, true, NodeKind::kGeneric, 2},
                    NodePathCase{"sr3", true, true, NodeKind::kCdrom, 3},
                    NodePathCase{"/dev/sg4", true, true, NodeKind::kGeneric, 4},
                    NodePathCase{"sg2", false, false}, NodePathCase{"/dev/sg", true, false},
                    NodePathCase{"/dev/sg1000000000", true, false},
                    NodePathCase{"/dev/sg01", true, false}, NodePathCase{"/dev/sg+1", true, false},
                    NodePathCase{"/dev/sg1 ", true, false}, NodePathCase{"/dev/SG1", true, false},
                    NodePathCase{"/dev/sda", true, false}, NodePathCase{"/dev/scd0", true, false},
                    NodePathCase{"/dev/sg/1", true, false}, NodePathCase{"dev/sg1", true, false},
                    NodePathCase{"E:", true, false}, NodePathCase{"", true, false}));

// ---- The sysfs tree ----

class SysfsTest : public testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running. With an empty root,
  // tree.Path("sys") would be "/sys", and the tests would work on the machine's own directories.
  void SetUp() override { ASSERT_TRUE(tree.ok()); }
  std::string Sys() const { return tree.Path("sys"); }
  // A generic node of SCSI type `type` ("" for no type file).
  void AddGeneric(const std::string& name, const std::string& type) const {
    // The device directory is made even when the type file is left out, so an empty type stands
    // for a device without that file, not for a missing device.
    tree.Directory("sys/class/scsi_generic/" + name + "/device");
    if (!type.empty()) tree.Write("sys/class/scsi_generic/" + name + "/device/type", type);
  }
  TempTree tree;
};

// Text order would put sg10 before sg2; the list has to go by number. The type must be exactly 5,
// with or without a line end, so "15" and "05x" do not count. sgx and sr7 have the right type but
// not a name made of sg and a number.
TEST_F(SysfsTest, ListsCdromGenericsInNumberOrder) {
  AddGeneric("sg10", "5\n");
  AddGeneric("sg0", "0\n");  // a disk
  AddGeneric("sg2", "5\n");
  AddGeneric("sg1", "5");
  AddGeneric("sg3", "");  // no type
  AddGeneric("sg4", "15\n");
  AddGeneric("sg5", "05x\n");
  AddGeneric("sg6", "1\n");  // a tape
  AddGeneric("sgx", "5\n");
  AddGeneric("sr7", "5\n");
  const std::vector<NamePath> expected = {Generic("/dev/sg1"), Generic("/dev/sg2"),
                                          Generic("/dev/sg10")};
  EXPECT_EQ(Of(sg_nodes::CdromGenerics(Sys())), expected);
}

TEST_F(SysfsTest, NoSgDriverListsNothing) {
  EXPECT_TRUE(sg_nodes::CdromGenerics(Sys()).empty());
  tree.Directory("sys/class/scsi_generic");
  EXPECT_TRUE(sg_nodes::CdromGenerics(Sys()).empty());
}

// sr1 has two generics and the lower number wins, 9 before 12, though text order would put sg12
// first. The link of sr2 points at nothing in this tree, so sg6 can only come from the text of the
// link. sr3 links to a name that is no sg node, sr4 has an empty directory and sr5 has no entry at
// all.
TEST_F(SysfsTest, FindsTheGenericNodeOfACdrom) {
  tree.Directory("sys/class/block/sr0/device/scsi_generic/sg4");
  tree.Directory("sys/class/block/sr1/device/scsi_generic/sg12");
  tree.Directory("sys/class/block/sr1/device/scsi_generic/sg9");
  tree.Link("sys/class/block/sr2/device/generic", "scsi_generic/sg6");
  tree.Link("sys/class/block/sr3/device/generic", "../../bsg/0:0:0:0");
  tree.Directory("sys/class/block/sr4/device/scsi_generic");
  const struct {
    unsigned cdrom;
    bool found;
    unsigned generic;
  } cases[] = {{0, true, 4},  {1, true, 9},  {2, true, 6},
               {3, false, 0}, {4, false, 0}, {5, false, 0}};
  for (const auto& c : cases) {
    unsigned generic = 777;
    EXPECT_EQ(sg_nodes::GenericOfCdrom(Sys(), c.cdrom, &generic), c.found) << "sr" << c.cdrom;
    EXPECT_EQ(generic, c.found ? c.generic : 777u) << "sr" << c.cdrom;
  }
}

struct DriveCase {
  const char* text;
  bool parses;
  const char* path = "";
  friend void PrintTo(const DriveCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from SysfsTest.
class DriveArgument : public SysfsTest, public testing::WithParamInterface<DriveCase> {};

TEST_P(DriveArgument, NamesAGenericNode) {
  // Only sr0 gets a generic here. "/dev/sr0" and "sr0" therefore become "/dev/sg4", while
  // "/dev/sr1" is accepted and keeps its own path.
  tree.Directory("sys/class/block/sr0/device/scsi_generic/sg4");
  const DriveCase& c = GetParam();
  DriveName drive{"untouched", "untouched"};
  ASSERT_EQ(sg_nodes::ParseDrive(c.text, Sys(), &drive), c.parses);
  EXPECT_EQ(Of(drive), c.parses ? Generic(c.path) : NamePath("untouched", "untouched"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, DriveArgument,
                         testing::Values(DriveCase{"/dev/sg0", true, "/dev/sg0"},
                                         DriveCase{"/dev/sg11", true, "/dev/sg11"},
                                         DriveCase{"sg3", true, "/dev/sg3"},
                                         DriveCase{"/dev/sr0", true, "/dev/sg4"},
                                         DriveCase{"sr0", true, "/dev/sg4"},
                                         DriveCase{"/dev/sr1", true, "/dev/sr1"},
                                         DriveCase{"E", false}, DriveCase{"e:", false},
                                         DriveCase{"/dev/sda", false}, DriveCase{"/dev/sg", false},
                                         DriveCase{"/dev/sg007", false}, DriveCase{"", false}));

// Names that survive a reboot are links to the node: followed whether
// relative or absolute, whatever the node itself is on this machine.
TEST_F(SysfsTest, ALinkToTheNodeNamesIt) {
  tree.Directory("sys/class/block/sr0/device/scsi_generic/sg4");
  tree.Link("dev/cdrom", "/dev/sr0");
  // Seen from dev/disk/by-id, "../../cdrom" is dev/cdrom, itself a link to /dev/sr0. This name
  // thus takes two links and then the sysfs entry of sr0 to arrive at /dev/sg4.
  tree.Link("dev/disk/by-id/usb-VANTORA_BD-RE", "../../cdrom");
  tree.Link("dev/disk/by-path/pci-0000:00:14.0-usb-0:2:1.0-scsi-0:0:0:0", "/dev/sg7");
  tree.Link("dev/loop-a", "loop-b");
  tree.Link("dev/loop-b", "loop-a");
  tree.Link("dev/disk/other", "/dev/sda");
  // A null path marks a name that is accepted though nothing exists there; the drive then carries
  // the link's own path. Among the absent names, dev/cdrom1 and the one under by-id are accepted,
  // dev/missing and dev/cdromx refused.
  const struct {
    const char* link;
    bool parses;
    const char* path;
  } cases[] = {{"dev/cdrom", true, "/dev/sg4"},
               {"dev/disk/by-id/usb-VANTORA_BD-RE", true, "/dev/sg4"},
               {"dev/disk/by-path/pci-0000:00:14.0-usb-0:2:1.0-scsi-0:0:0:0", true, "/dev/sg7"},
               {"dev/loop-a", false, ""},
               {"dev/disk/other", false, ""},
               {"dev/disk/by-id/usb-VANTORA_unplugged", true, nullptr},
               {"dev/cdrom1", true, nullptr},
               {"dev/missing", false, ""},
               {"dev/cdromx", false, ""}};
  for (const auto& c : cases) {
    DriveName drive{"untouched", "untouched"};
    EXPECT_EQ(sg_nodes::ParseDrive(tree.Path(c.link), Sys(), &drive), c.parses) << c.link;
    // A link not there yet names itself: the open finds no drive there.
    const std::string itself = tree.Path(c.link);
    const NamePath expected = !c.parses           ? NamePath("untouched", "untouched")
                              : c.path == nullptr ? Generic(itself.c_str())
                                                  : Generic(c.path);
    EXPECT_EQ(Of(drive), expected) << c.link;
  }
}

// ---- Owners ----

struct IdCase {
  const char* name;
  std::string text;
  unsigned id;
  std::string expected;
  friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class NameOfId : public testing::TestWithParam<IdCase> {};

// The group case goes into the same file name: both formats have the name in the first field and
// the id in the third, and the lookup needs no more than those.
TEST_P(NameOfId, ReadsTheFileItself) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Write("etc/passwd", GetParam().text);
  EXPECT_EQ(sg_nodes::NameOfId(tree.Path("etc/passwd"), GetParam().id), GetParam().expected);
}

// Id 5 appears in the comment line and, as "5x", in the broken one; neither counts, so 5 has no
// name. 4294967295 is the largest 32-bit id and 4294967296 is one too many. Id 7 is a duplicate,
// where the first line wins, and id 9 sits on a last line that stops right after it.
const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "# a comment:x:5:\n"
    "broken:x:5x:5:\n"
    ":x:6:6:nameless:/:/bin/false\n"
    "first:x:7:7::/:/bin/false\n"
    "second:x:7:7::/:/bin/false\n"
    "short:x\n"
    "big:x:4294967295:0::/:\n"
    "huge:x:4294967296:0::/:\n"
    "last:x:9";  // no line end, no fields after the id

INSTANTIATE_TEST_SUITE_P(
    Lines, NameOfId,
    testing::Values(IdCase{"Root", kPasswd, 0, "root"}, IdCase{"Daemon", kPasswd, 1, "daemon"},
                    IdCase{"CommentIsNoEntry", kPasswd, 5, ""},
                    IdCase{"NamelessEntry", kPasswd, 6, ""},
                    IdCase{"FirstWins", kPasswd, 7, "first"},
                    IdCase{"LargestId", kPasswd, 4294967295u, "big"},
                    IdCase{"LastLine", kPasswd, 9, "last"}, IdCase{"Absent", kPasswd, 1000, ""},
                    IdCase{"GroupFile", "cdrom:x:24:alice,bob\ndisk:x:6:\n", 24, "cdrom"},
                    IdCase{"CrLf", "cdrom:x:24\r\n", 24, "cdrom"}, IdCase{"Empty", "", 0, ""}),
    [](const testing::TestParamInfo<IdCase>& param) { return param.param.name; });

TEST(NodeOwner, NamesOwnerAndGroupFromTheEtcFiles) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Write("dev/sg0", "");
  // The node is a plain file made by this process, so its owner and group are the ones the process
  // runs with.
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  // The first entry has the uid with a 1 appended, for example 10001 for 1000. A lookup that
  // compared only the leading digits would stop there and answer "someone".
  tree.Write("etc/passwd", "someone:x:" + uid + "1:0::/:\ndrivetester:x:" + uid + ":0::/:\n");
  tree.Write("etc/group", "cdrom:x:" + gid + ":drivetester\n");
  std::string owner;
  std::string group;
  ASSERT_TRUE(sg_nodes::NodeOwner(tree.Path("dev/sg0"), tree.Path("etc"), &owner, &group));
  EXPECT_EQ(owner, "drivetester");
  EXPECT_EQ(group, "cdrom");
}

TEST(NodeOwner, FallsBackToTheNumbers) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Write("dev/sg0", "");
  // A passwd file without this user has the same result as an absent group file: the number as
  // decimal text, and still a return of true.
  tree.Write("etc/passwd", "someone:x:" + std::to_string(::getuid() + 1) + ":0::/:\n");
  std::string owner;
  std::string group;
  ASSERT_TRUE(sg_nodes::NodeOwner(tree.Path("dev/sg0"), tree.Path("etc"), &owner, &group));
  EXPECT_EQ(owner, std::to_string(::getuid()));
  EXPECT_EQ(group, std::to_string(::getgid()));  // no group file at all
}

TEST(NodeOwner, MissingNodeHasNoOwner) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // Filled beforehand to show that a failed call leaves both outputs alone.
  std::string owner = "x";
  std::string group = "y";
  EXPECT_FALSE(sg_nodes::NodeOwner(tree.Path("dev/sg0"), tree.Path("etc"), &owner, &group));
  EXPECT_EQ(owner, "x");
  EXPECT_EQ(group, "y");
}

}  // namespace
