// What the binary was built from: the project's version and the commit it was built at.
//
//   fmt::print("attendance-server {} ({})\n", att::buildinfo::Version(),
//   att::buildinfo::BuildId());
#ifndef ATT_PKG_BUILDINFO_BUILDINFO_H_
#define ATT_PKG_BUILDINFO_BUILDINFO_H_

#include <string_view>

namespace att::buildinfo {

// The version of the CMake project ("0.1.0").
std::string_view Version();

// The short commit id of the source tree at configure time ("abcdef0"), or "unknown"
// when the tree was not a git checkout.
std::string_view BuildId();

}  // namespace att::buildinfo

#endif  // ATT_PKG_BUILDINFO_BUILDINFO_H_
