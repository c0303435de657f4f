// Names of the SCSI generic nodes of CD/DVD devices, found through sysfs, and
// who owns a node, for the message when its open is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace sg_nodes {

inline constexpr char kSysRoot[] = "/sys";
inline constexpr char kDevRoot[] = "/dev";
inline constexpr char kEtcRoot[] = "/etc";

enum class NodeKind { kGeneric, kCdrom };  // sgN, srN

struct Node {
  NodeKind kind = NodeKind::kGeneric;
  unsigned number = 0;
};

// "/dev/sgN" or "/dev/srN", N in plain decimal (no sign, no leading zero);
// with `allowBare`, also "sgN" and "srN".
bool ParseNodePath(std::string_view text, bool allowBare, Node* node);

// "/dev/sgN": the name the logic sees, whatever the dev root of a test.
std::string GenericPath(unsigned number);

// The generic node of /dev/srN as sysfs under `sysRoot` links them; false when
// it has none (the sg driver is not loaded, or no such drive).
bool GenericOfCdrom(const std::string& sysRoot, unsigned cdrom, unsigned* generic);

// Every generic node of a CD/DVD device (SCSI type 5), in number order.
std::vector<DriveName> CdromGenerics(const std::string& sysRoot);

// `path` with every symbolic link on it followed (relative ones from their
// own folder), whether or not the final target exists.
std::string FollowLinks(const std::string& path);

// A drive argument: "/dev/sgN" as is, "/dev/srN" as its generic node, and the
// same without "/dev/"; any other absolute path that links to one of them
// (/dev/cdrom, /dev/disk/by-id/...). An srN without a generic node stays srN,
// and a stable name that does not exist yet (a by-id link of a drive not
// plugged in) stays as it is, so the open reports it missing rather than the
// name being refused.
bool ParseDrive(std::string_view text, const std::string& sysRoot, DriveName* drive);

// The name `id` has in a passwd- or group-style file; empty when it has none.
std::string NameOfId(const std::string& file, unsigned id);

// Owner and group of `file` by name from passwd and group under `etcRoot`, or
// by number where those have none; false when the file cannot be examined.
// Reads the files itself: a static build has no NSS modules to ask.
bool NodeOwner(const std::string& file, const std::string& etcRoot, std::string* owner,
               std::string* group);

}  // namespace sg_nodes
