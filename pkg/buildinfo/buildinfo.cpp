/*
 * Returns the version and build id that were compiled in as macros.
 */
#include "pkg/buildinfo/buildinfo.h"

namespace att::buildinfo {

std::string_view Version() { return ATT_BUILD_VERSION; }

std::string_view BuildId() { return ATT_BUILD_ID; }

}  // namespace att::buildinfo
