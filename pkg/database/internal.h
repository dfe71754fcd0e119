// Pieces shared by the files of this module; not part of its interface.
#ifndef ATT_PKG_DATABASE_INTERNAL_H_
#define ATT_PKG_DATABASE_INTERNAL_H_

#include <string>
#include <string_view>

namespace att::database::internal {

// s in double quotes with backslash escapes for quotes, backslashes, control characters
// and bytes that are not UTF-8.
std::string Quote(std::string_view s);

}  // namespace att::database::internal

#endif  // ATT_PKG_DATABASE_INTERNAL_H_
