// The attendance photo endpoint: GET /img/{typeAbsensi}/{subfolder}/{imgname} serves a
// stored photo from the folder configured for its type, or the configured placeholder
// image when the photo cannot be read.
//
// Paths. The file is the folder setting, the subfolder, "/" and the file name joined as
// plain text; the parameters are used exactly as the router hands them over and are never
// decoded again, so an escape that reaches us still encoded ("%2e%2e", "%2f") names a
// literal file name, never a parent or another directory. Nothing outside the folder can
// be reached:
// - a ".." segment (split at "/" and "\") in the decoded request path or in either
//   parameter answers 400 "invalid URL path";
// - a parameter holding a NUL byte names no file (the kernel would cut the name there);
// - a folder setting that is empty or does not end in "/" names no file: joined as text,
//   the first would read from the working directory (where config.yaml with its secrets
//   lives) and the second from sibling directories that merely share the folder's prefix.
// "No file" means the placeholder is served, as for any photo that cannot be read.
#ifndef ATT_PKG_PHOTO_PHOTO_H_
#define ATT_PKG_PHOTO_PHOTO_H_

#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/message.h"

namespace att::photo {

// The configuration key of the folder that holds the photos of a {typeAbsensi}, or "" for
// a type the service does not know (which is served the placeholder). The photo types are
// the service's; this module only serves files.
using FolderKeyFn = std::string_view (*)(std::string_view type_absensi);

// The handler of the photo route. Reads the folder setting named by `folder_key` and
// notFoundImage from att::config::Data at each request.
http::Handler PhotoHandler(FolderKeyFn folder_key);

// Whether `path` has a segment that is exactly "..", taking "/" and "\" as separators.
bool HasDotDotSegment(std::string_view path);

// The file path folder + subfolder + "/" + imgname, or nullopt when the parts could
// name a file outside `folder` or a name the kernel would read differently (see above).
std::optional<std::string> PhotoPath(std::string_view folder, std::string_view subfolder,
                                     std::string_view imgname);

}  // namespace att::photo

#endif  // ATT_PKG_PHOTO_PHOTO_H_
