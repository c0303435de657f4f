/*
 * Turns drive names into SCSI generic nodes and finds the optical drives, reading sysfs, symbolic
 * links and the passwd and group files. Names go through one strict parser, whether they come from
 * the user, a directory listing or a link target, so entries that are not plain sgN or srN drop
 * out. ParseDrive follows links when the text is no node name itself, then maps srN to its generic
 * node through GenericOfCdrom. The root directories are parameters, so the sysfs and account
 * lookups can run on a substitute tree.
 */
#include "platform/linux/sg_nodes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <utility>

namespace sg_nodes {

namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::size_t kMaxDigits = 9;  // every such N fits an unsigned
constexpr int kTypeCdrom = 5;          // SCSI peripheral type of CD/DVD devices

bool ParseNumber(std::string_view digits, unsigned* value) {
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  // The kernel never names a node "sg01"; such a name is not one of its nodes.
  if (digits.size() > 1 && digits[0] == '0') return false;
  unsigned number = 0;
  const char* end = digits.data() + digits.size();
  // from_chars takes no sign or leading space for an unsigned, and the check on ptr refuses
  // trailing text such as "1a".
  const auto result = std::from_chars(digits.data(), end, number);
  if (result.ec != std::errc() || result.ptr != end) return false;
  *value = number;
  return true;
}

bool ParseNodeName(std::string_view name, Node* node) {
  if (name.size() < 3) return false;
  Node parsed;
  if (name.substr(0, 2) == "sg") {
    parsed.kind = NodeKind::kGeneric;
  } else if (name.substr(0, 2) == "sr") {
    parsed.kind = NodeKind::kCdrom;
  } else {
    return false;
  }
  if (!ParseNumber(name.substr(2), &parsed.number)) return false;
  *node = parsed;
  return true;
}

// A directory that cannot be opened gives an empty list, the same as an empty one. The "." and
// ".." entries are included; GenericNumbers filters them out.
std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// The generic node numbers among `names`, lowest first.
std::vector<unsigned> GenericNumbers(const std::vector<std::string>& names) {
  std::vector<unsigned> numbers;
  for (const std::string& name : names) {
    Node node;
    if (ParseNodeName(name, &node) && node.kind == NodeKind::kGeneric) {
      numbers.push_back(node.number);
    }
  }
  // readdir promises no order, and numeric sorting puts sg2 before sg10.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream file(path);
  if (!file) return false;
  char buffer[64] = {};
  file.read(buffer, sizeof(buffer));
  // A file shorter than the buffer leaves the stream in a failed state, so the byte count decides
  // what was read, not the stream.
  text->assign(buffer, static_cast<std::size_t>(file.gcount()));
  return true;
}

bool IsCdromType(const std::string& typeFile) {
  std::string text;
  if (!ReadSmallFile(typeFile, &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  int type = -1;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, type);
  // The whole text must be the number, which is why the line end is trimmed first: "5\n" passes as
  // 5, while "5x" or an empty file does not.
  return result.ec == std::errc() && result.ptr == end && type == kTypeCdrom;
}

// An id without an entry still gives something to show: 1234 becomes "1234".
std::string IdName(const std::string& file, unsigned id) {
  std::string name = NameOfId(file, id);
  return name.empty() ? std::to_string(id) : name;
}

}  // namespace

// `allowBare` also admits "sg3" without the directory. `node` is written only on success.
bool ParseNodePath(std::string_view text, bool allowBare, Node* node) {
  if (text.substr(0, kDevPrefix.size()) == kDevPrefix) {
    text.remove_prefix(kDevPrefix.size());
  } else if (!allowBare) {
    return false;
  }
  return ParseNodeName(text, node);
}

std::string GenericPath(unsigned number) {
  return std::string(kDevPrefix) + "sg" + std::to_string(number);
}

bool GenericOfCdrom(const std::string& sysRoot, unsigned cdrom, unsigned* generic) {
  const std::string device = sysRoot + "/class/block/sr" + std::to_string(cdrom) + "/device";
  // A missing directory gives no numbers, which leads on to the older link below.
  const std::vector<unsigned> numbers = GenericNumbers(EntryNames(device + "/scsi_generic"));
  if (!numbers.empty()) {
    *generic = numbers.front();
    return true;
  }
  // Kernels with the old sysfs layout have only the "generic" link.
  char target[4096];
  const ssize_t length = ::readlink((device + "/generic").c_str(), target, sizeof(target));
  // readlink cuts a long target silently, so a completely filled buffer may be incomplete and is
  // refused. It adds no terminating zero either, hence the explicit length.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(target)) return false;
  const std::string_view link(target, static_cast<std::size_t>(length));
  const std::size_t slash = link.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? link : link.substr(slash + 1);
  Node node;
  if (!ParseNodeName(last, &node) || node.kind != NodeKind::kGeneric) return false;
  *generic = node.number;
  return true;
}

std::vector<DriveName> CdromGenerics(const std::string& sysRoot) {
  const std::string classDir = sysRoot + "/class/scsi_generic";
  std::vector<DriveName> drives;
  for (unsigned number : GenericNumbers(EntryNames(classDir))) {
    const std::string typeFile = classDir + "/sg" + std::to_string(number) + "/device/type";
    if (!IsCdromType(typeFile)) continue;
    const std::string path = GenericPath(number);
    drives.push_back(DriveName{path, path});
  }
  return drives;
}

std::string FollowLinks(const std::string& path) {
  // A bound on links that point at each other.
  constexpr int kMaxLinks = 40;
  std::filesystem::path current(path);
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) break;
    // A relative target counts from the link's own directory: /dev/disk/by-id/x pointing to
    // ../../sr0 becomes /dev/disk/by-id/../../sr0, which normalizes to /dev/sr0.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.lexically_normal().string();
}

// The names udev gives optical drives: /dev/disk/by-id/..., /dev/disk/by-path/...,
// /dev/cdrom, /dev/dvd, /dev/cdrw, /dev/dvdrw (with a number after the first).
bool StableName(const std::string& path) {
  if (path.find("/disk/by-") != std::string::npos) return true;
  const std::string name = std::filesystem::path(path).filename().string();
  // The first stem that matches decides, so "dvdrw" must come before "dvd"; otherwise "dvdrw1"
  // would leave "rw1" and be refused.
  for (const char* stem : {"cdrom", "cdrw", "dvdrw", "dvd"}) {
    if (name.rfind(stem, 0) != 0) continue;
    const std::string rest = name.substr(std::string_view(stem).size());
    return rest.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

bool ParseDrive(std::string_view text, const std::string& sysRoot, DriveName* drive) {
  Node node;
  // A name that survives a reboot (/dev/cdrom, /dev/disk/by-id/...) is a
  // link to the node.
  if (!ParseNodePath(text, true, &node)) {
    if (text.empty() || text[0] != '/') return false;
    const std::string given(text);
    if (!ParseNodePath(FollowLinks(given), false, &node)) {
      // A link not there yet (the drive is not plugged in, or udev has not
      // made it) names a drive that does not answer, so --wait can wait for it.
      struct stat info {};
      // lstat looks at the name itself, so an existing entry that leads to no node, even a
      // dangling link, is refused rather than waited for.
      if (!StableName(given) || ::lstat(given.c_str(), &info) == 0) return false;
      drive->name = given;
      drive->path = given;
      return true;
    }
  }
  std::string path;
  unsigned generic = 0;
  if (node.kind == NodeKind::kGeneric) {
    path = GenericPath(node.number);
  } else if (GenericOfCdrom(sysRoot, node.number, &generic)) {
    path = GenericPath(generic);
  } else {
    // With no generic node found the drive keeps its srN path and parsing still succeeds;
    // SgDeviceService::Open repeats the lookup when the drive is opened.
    path = std::string(kDevPrefix) + "sr" + std::to_string(node.number);
  }
  drive->name = path;
  drive->path = std::move(path);
  return true;
}

// Returns the name of the first entry with this id, or an empty string when none matches or the
// file cannot be read. In "cdrom:x:24:" the colons at 5, 7 and 10 enclose "24", and the name is
// the first 5 characters. Malformed lines are skipped, not treated as an error.
std::string NameOfId(const std::string& file, unsigned id) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    // name:password:id:...
    const std::size_t first = line.find(':');
    if (first == 0 || first == std::string::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::size_t third = line.find(':', second + 1);
    const std::size_t end = third == std::string::npos ? line.size() : third;
    unsigned value = 0;
    const char* begin = line.data() + second + 1;
    const char* stop = line.data() + end;
    const auto result = std::from_chars(begin, stop, value);
    if (result.ec != std::errc() || result.ptr != stop || begin == stop) continue;
    if (value == id) return line.substr(0, first);
  }
  return {};
}

bool NodeOwner(const std::string& file, const std::string& etcRoot, std::string* owner,
               std::string* group) {
  struct stat info {};
  // stat follows links, so for a name such as /dev/cdrom the owner is that of the node behind it.
  // On failure both outputs stay untouched.
  if (::stat(file.c_str(), &info) != 0) return false;
  *owner = IdName(etcRoot + "/passwd", info.st_uid);
  *group = IdName(etcRoot + "/group", info.st_gid);
  return true;
}

}  // namespace sg_nodes
