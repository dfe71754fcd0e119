// Double-quoted string literals for log lines: printable characters stay, quotes and
// backslashes get a backslash, control characters use \a \b \f \n \r \t \v or \xNN, other
// non-printable code points \uNNNN or \UNNNNNNNN (lower-case hex), and every byte that is
// not part of valid UTF-8 becomes \xNN (lib/graphql/text's AppendQuoted, with the printable
// code points of Unicode 14.0).
#ifndef ATT_INTERNAL_STAFF_QUOTE_H_
#define ATT_INTERNAL_STAFF_QUOTE_H_

#include <string>
#include <string_view>

namespace att::staff {

std::string Quote(std::string_view s);

}  // namespace att::staff

#endif  // ATT_INTERNAL_STAFF_QUOTE_H_
