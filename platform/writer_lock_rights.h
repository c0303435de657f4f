// Who may make, open and hold the Windows writer lock: the system and the
// Administrators group, nobody else. Writers need those rights to open a
// drive anyway; anyone else could only make them wait. Kept apart from the
// Windows calls so that a native test can check the rights granted.
#pragma once

#include <string>

namespace writer_rights {

// The security descriptor of the private namespace and of each lock in it: a
// protected list (no inherited entries) that grants everything to SYSTEM
// (SY) and to the Administrators group (BA), and nothing to anyone else.
inline constexpr char kDescriptor[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// The namespace's boundary: only a caller whose token holds the
// Administrators group, enabled, may create or open it, so nobody else can
// make the lock first under its name.
inline constexpr char kBoundaryName[] = "VantoraDriveUtility";
inline constexpr char kBoundarySid[] = "S-1-5-32-544";  // BUILTIN\Administrators
inline constexpr char kNamespacePrefix[] = "VantoraDriveUtility";

// The lock of one drive (DriveName::path): inside the private namespace, or
// in the global namespace where the platform has no private namespaces.
inline std::string LockName(const std::string& drivePath, bool privateNamespace) {
  std::string name = privateNamespace ? std::string(kNamespacePrefix) + "\\Writer."
                                      : std::string("Global\\VantoraDriveUtility.Writer.");
  for (char c : drivePath) {
    // A backslash would name another namespace.
    name += (c == '\\') ? '_' : c;
  }
  return name;
}

}  // namespace writer_rights
