// What this build is: the project version and the commit the binary was built from, for
// --version, the start-up log and the att_build_info metric.
//
//   std::string line = fmt::format("attendance-server {} ({})", att::build::Version(),
//                                  att::build::BuildId());
//
// Both are fixed when the binary is linked. The build id is read from git at every build
// (not only when CMake configures), so a binary never names a commit older than its
// sources; it is "unknown" when the tree is not a git checkout or git cannot read it.
#ifndef ATT_PKG_BUILDINFO_BUILDINFO_H_
#define ATT_PKG_BUILDINFO_BUILDINFO_H_

#include <string_view>

namespace att::build {

// The project's version from the top-level CMakeLists.txt, e.g. "0.1.0".
std::string_view Version();

// The abbreviated hash of the commit checked out when the binary was built, e.g.
// "f1dd110", or "unknown".
std::string_view BuildId();

}  // namespace att::build

#endif  // ATT_PKG_BUILDINFO_BUILDINFO_H_
