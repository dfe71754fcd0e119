// Error texts for failed file-system calls, in the form the service has always logged and
// returned: the operation, the path and the lower-case reason, such as
// "open /srv/doc/a.jpg: permission denied".
#ifndef ATT_PKG_ERRORS_OS_ERROR_H_
#define ATT_PKG_ERRORS_OS_ERROR_H_

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace att::oserror {

inline std::string Reason(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

inline Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += Reason(errnum);
  return Error(std::move(msg));
}

}  // namespace att::oserror

#endif  // ATT_PKG_ERRORS_OS_ERROR_H_
