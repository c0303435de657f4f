// The Linux device tables as discovery reads them: any content of the sysfs
// files and links, passwd and group under a scratch root made from the input.
// Nothing may crash, and every answer must agree with what was written.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/sg_nodes.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Set once in LLVMFuzzerInitialize and removed at exit; the "sys" and "etc" trees and the "sg0"
// node file of each run lie below it.
std::string g_base;  // this process's scratch folder

// A directory entry name: mostly node-like ("sg12", "sr0", "sg007"), now and
// then anything a file name may hold.
std::string EntryName(fuzz::Reader& in) {
  static const char* const kPrefixes[] = {"sg", "sr", "sg", "sr", "", "SG", "sg-", "sd"};
  const std::uint8_t shape = in.Byte();
  std::string name = kPrefixes[shape & 7];
  if ((shape & 0x80) != 0) {
    name += in.Bytes(in.Byte() % 16);
  } else {
    // Bits 3 to 6 give 0 to 12 digits. Shape 0x18 gives "sg" with three digits; shape 0x00 gives a
    // bare "sg".
    const std::size_t digits = (shape >> 3) % 13;
    for (std::size_t i = 0; i < digits; ++i) name += static_cast<char>('0' + in.Byte() % 10);
  }
  // A slash would split the name into several path components, and a NUL would end it early in a
  // system call.
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  if (name.empty() || name == "." || name == "..") name = "sg";
  return name;
}

std::string NodeNumber(fuzz::Reader& in) {
  // Three in four numbers fall in 0 to 5, so that separate entries often meet on the same srN and
  // the checks ask about it.
  return std::to_string(in.Byte() % 4 == 0 ? in.Word() : in.Byte() % 6);
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  // Errors are dropped because an earlier entry may have put a plain file where a folder is
  // needed. Nothing is written then, and the checks still hold since they read the tree back from
  // disk.
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::binary) << bytes;
}

// A number the way the kernel writes it: decimal digits, no sign.
bool IsNumber(const std::string& text, unsigned long* value) {
  // Eighteen digits stay below 2^63, so the sum below can't overflow a 64-bit unsigned long.
  if (text.empty() || text.size() > 18) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = v;
  return true;
}

// Returns fewer than n bytes for a short file and an empty string for a missing one, which
// SaysCdrom then takes as no number.
std::string FirstBytes(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string text(n, '\0');
  in.read(text.data(), static_cast<std::streamsize>(n));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// What CdromGenerics may list: sgN whose type file says 5.
bool SaysCdrom(const fs::path& typeFile) {
  // Only trailing newlines and spaces are cut: "5\n" counts as type 5, " 5" does not.
  std::string text = FirstBytes(typeFile, 64);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  unsigned long type = 0;
  return IsNumber(text, &type) && type == 5;
}

// The prefix must be two characters long, as the digits are taken from position 2. "sg0" passes;
// "sg007" fails for its leading zero and "sg" because IsNumber refuses empty text. Nine digits at
// most keep the value within a 32-bit unsigned. *number is set only on success.
bool IsCanonicalNode(const std::string& text, const char* prefix, unsigned* number) {
  if (text.rfind(prefix, 0) != 0) return false;
  const std::string digits = text.substr(2);
  unsigned long value = 0;
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return false;
  if (!IsNumber(digits, &value)) return false;
  *number = static_cast<unsigned>(value);
  return true;
}

// Works from the list back to the tree: each listed node must be borne out by its type file. An
// empty list passes.
void CheckCdromGenerics(const std::string& root) {
  const std::vector<DriveName> drives = sg_nodes::CdromGenerics(root);
  unsigned previous = 0;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const DriveName& d = drives[i];
    fuzz::Require(d.name == d.path, "a listed node's name is its path", d.name);
    unsigned number = 0;
    fuzz::Require(d.path.rfind("/dev/", 0) == 0 && IsCanonicalNode(d.path.substr(5), "sg", &number),
                  "a listed node is /dev/sgN", d.path);
    // Strictly greater rules out duplicates as well as disorder. The first entry is exempt because
    // sg0 is not greater than the starting 0.
    fuzz::Require(i == 0 || number > previous, "listed nodes are in number order, once each");
    previous = number;
    const fs::path typeFile =
        fs::path(root) / "class/scsi_generic" / ("sg" + std::to_string(number)) / "device/type";
    fuzz::Require(SaysCdrom(typeFile), "a listed node has type 5", d.path);
  }
}

void CheckGenericOfCdrom(const std::string& root, unsigned cdrom) {
  unsigned generic = 0;
  if (!sg_nodes::GenericOfCdrom(root, cdrom, &generic)) return;
  const fs::path device =
      fs::path(root) / "class/block" / ("sr" + std::to_string(cdrom)) / "device";
  const std::string name = "sg" + std::to_string(generic);
  std::error_code error;
  // symlink_status looks at the entry itself, so a dangling link still counts as present.
  const bool listed = fs::exists(fs::symlink_status(device / "scsi_generic" / name, error));
  bool linked = false;
  const fs::path link = device / "generic";
  if (fs::is_symlink(fs::symlink_status(link, error))) {
    const std::string target = fs::read_symlink(link, error).string();
    // Only the last component counts: "../../scsi_generic/sg3" names sg3, and a target without a
    // slash is compared whole.
    const std::size_t slash = target.find_last_of('/');
    linked = (slash == std::string::npos ? target : target.substr(slash + 1)) == name;
  }
  fuzz::Require(listed || linked, "the generic node of srN is one sysfs names", name);
}

// The names udev gives optical drives, which a script may name before the
// drive is plugged in.
bool NamesDriveLink(const std::string& text) {
  if (text.find("/disk/by-") != std::string::npos) return true;
  const std::string name = fs::path(text).filename().string();
  // A stem may be followed by digits only, so "cdrom" and "cdrom1" match but "cdrom-x" does not.
  // "dvdrw" needs its own entry, since "dvd" followed by "rw" fails.
  for (const std::string stem : {"cdrom", "cdrw", "dvdrw", "dvd"}) {
    if (name.rfind(stem, 0) == 0 &&
        name.find_first_not_of("0123456789", stem.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

void CheckParseDrive(const std::string& root, const std::string& text) {
  DriveName drive;
  if (!sg_nodes::ParseDrive(text, root, &drive)) return;
  fuzz::Require(drive.name == drive.path, "a parsed drive's name is its path", drive.path);
  std::error_code error;
  // An absolute query is looked up on the real file system, not under the scratch root, so the
  // outcome can depend on the machine's own /dev.
  const bool onDisk =
      !text.empty() && text[0] == '/' && fs::exists(fs::symlink_status(text, error));
  if (drive.path == text && !onDisk && NamesDriveLink(text)) return;  // one --wait waits for
  unsigned number = 0;
  const std::string node = drive.path.rfind("/dev/", 0) == 0 ? drive.path.substr(5) : "";
  fuzz::Require(IsCanonicalNode(node, "sg", &number) || IsCanonicalNode(node, "sr", &number),
                "a parsed drive is /dev/sgN or /dev/srN, or a drive link not there yet",
                drive.path);
  // "sg3" and "/dev/sg3" are both reduced to "sg3" and held to the same rules.
  std::string bare = text.rfind("/dev/", 0) == 0 ? text.substr(5) : text;
  unsigned asked = 0;
  fuzz::Require(
      IsCanonicalNode(bare, "sg", &asked) || IsCanonicalNode(bare, "sr", &asked) || onDisk,
      "only node names and links on disk parse", text);
  // An srN query has no such rule: the check above accepts either an sg or an sr node for it.
  if (bare.rfind("sg", 0) == 0) fuzz::Require(drive.path == "/dev/" + bare, "sgN stays itself");
}

void CheckNameOfId(const fs::path& file, unsigned id) {
  const std::string name = sg_nodes::NameOfId(file.string(), id);
  if (name.empty()) return;
  fuzz::Require(name.find(':') == std::string::npos && name.find('\n') == std::string::npos,
                "a user or group name holds no field or line end", name);
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // The colon is part of the match, so "roo" is not borne out by a line starting "root:".
  bool found = false;
  while (!found && std::getline(in, line)) found = line.rfind(name + ":", 0) == 0;
  fuzz::Require(found, "a name comes from a line of the file", name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // A RAM file system where there is one: the tree is made anew for each input.
  const fs::path base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  // mkdtemp overwrites the X characters in place, so the pattern must be a writable string;
  // afterwards it holds the real folder name.
  std::string pattern = (base / "vdu-fuzz-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fuzz::Broken("no scratch folder");
  g_base = pattern;
  // g_base was constructed before this registration, so the handler runs before the string is
  // destroyed.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const fs::path root = fs::path(g_base) / "sys";
  const fs::path etc = fs::path(g_base) / "etc";
  std::error_code ignored;
  // Both trees go first, so that no entry of an earlier input can affect this one.
  fs::remove_all(root, ignored);
  fs::remove_all(etc, ignored);
  fs::create_directories(root / "class/scsi_generic", ignored);
  fs::create_directories(etc, ignored);

  std::vector<std::string> queries;
  std::vector<unsigned> cdroms = {0, 1};
  std::vector<unsigned> ids = {0};
  for (int entry = 0; entry < 24 && !in.empty(); ++entry) {
    switch (in.Byte() % 9) {
      case 0: {  // a generic node with its type file
        const std::string name = EntryName(in);
        WriteFile(root / "class/scsi_generic" / name / "device/type", in.Bytes(in.Byte() % 80));
        break;
      }
      case 1: {  // a generic node without a device folder, or a plain file
        const std::string name = EntryName(in);
        if ((in.Byte() & 1) != 0) {
          fs::create_directories(root / "class/scsi_generic" / name, ignored);
        } else {
          // A plain file stands where a folder is expected, so looking up "device/type" below it
          // fails.
          WriteFile(root / "class/scsi_generic" / name, in.Bytes(8));
        }
        break;
      }
      case 2: {  // srN's generic nodes, the current layout
        const std::string sr = "sr" + NodeNumber(in);
        fs::create_directories(root / "class/block" / sr / "device/scsi_generic" / EntryName(in),
                               ignored);
        break;
      }
      case 3: {  // srN's "generic" link, the old layout, with any target text
        const std::string sr = "sr" + NodeNumber(in);
        // Lengths run past the 4096-byte Linux path limit; symlink then fails and the "generic"
        // link is simply not made.
        std::string target = in.Bytes(in.Word() % 4400);
        // A NUL would cut the target short, and symlink refuses an empty one.
        std::replace(target.begin(), target.end(), '\0', '/');
        if (target.empty()) target = "x";
        const fs::path device = root / "class/block" / sr / "device";
        fs::create_directories(device, ignored);
        (void)::symlink(target.c_str(), (device / "generic").c_str());
        break;
      }
      case 4:
        WriteFile(etc / "passwd", in.Bytes(in.Word() % 2048));
        break;
      case 5:
        WriteFile(etc / "group", in.Bytes(in.Word() % 2048));
        break;
      case 6:
        queries.push_back(in.Bytes(in.Byte() % 24));
        break;
      case 7:
        cdroms.push_back(in.Byte() % 2 == 0 ? in.Byte() % 6 : in.Word());
        break;
      default:
        // Gives either an id of 0 to 255 or a multiple of 256: a word of 3 becomes 768.
        ids.push_back(in.Byte() % 2 == 0 ? in.Byte() : static_cast<unsigned>(in.Word()) << 8);
        break;
    }
  }

  const std::string sysRoot = root.string();
  // The checks start only when the whole tree is built, since they compare each answer with what
  // is on disk now.
  CheckCdromGenerics(sysRoot);
  for (unsigned cdrom : cdroms) CheckGenericOfCdrom(sysRoot, cdrom);
  for (const std::string& text : queries) CheckParseDrive(sysRoot, text);
  for (unsigned id : ids) {
    CheckNameOfId(etc / "passwd", id);
    CheckNameOfId(etc / "group", id);
  }
  // A node file whose owner is told by name or number.
  const fs::path node = fs::path(g_base) / "sg0";
  // The file belongs to the user running the fuzzer, whose id the generated passwd and group may
  // well lack.
  WriteFile(node, "");
  std::string owner, group;
  if (sg_nodes::NodeOwner(node.string(), etc.string(), &owner, &group)) {
    fuzz::Require(!owner.empty() && !group.empty(), "a node's owner and group are named");
  }
  return 0;
}
