// The path rules of the photo endpoint, apart from the handler so that they can be
// exercised without a configuration.
#include "pkg/photo/photo.h"

namespace att::photo {

bool HasDotDotSegment(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t sep = path.find_first_of("/\\", start);
    std::string_view segment =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (segment == "..") return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

std::optional<std::string> PhotoPath(std::string_view folder, std::string_view subfolder,
                                     std::string_view imgname) {
  if (folder.empty() || folder.back() != '/') return std::nullopt;
  for (std::string_view part : {subfolder, imgname}) {
    if (part.find('\0') != std::string_view::npos || HasDotDotSegment(part)) return std::nullopt;
  }
  std::string path(folder);
  path += subfolder;
  path += '/';
  path += imgname;
  return path;
}

}  // namespace att::photo
