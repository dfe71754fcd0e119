#include "pkg/photo/photo.h"

#include "pkg/config/config.h"
#include "pkg/http/fileserver.h"

namespace att::photo {
namespace {

void WritePlain(http::Response& resp, std::string_view text) {
  resp.status = 200;
  resp.headers.Set("Content-Type", "text/plain; charset=utf-8");
  resp.body.assign(text);
}

void ServePhoto(FolderKeyFn folder_key, const http::Request& req, http::Response& resp) {
  std::string_view type = req.Param("typeAbsensi");
  std::string_view subfolder = req.Param("subfolder");
  std::string_view imgname = req.Param("imgname");
  if (type.empty()) {
    WritePlain(resp, "Invalid typeAbsensi");
    return;
  }
  if (subfolder.empty()) {
    WritePlain(resp, "Invalid subfolder");
    return;
  }
  // The parameters are checked as well as the path: they are what the file name is built
  // from, and a router may hand them over still encoded.
  if (HasDotDotSegment(req.path) || HasDotDotSegment(subfolder) || HasDotDotSegment(imgname)) {
    http::WriteTextError(resp, 400, "invalid URL path");
    return;
  }

  if (std::string_view key = folder_key(type); !key.empty()) {
    if (std::optional<std::string> path = PhotoPath(config::Data.Get(key), subfolder, imgname)) {
      // Read once: what was checked is what is served.
      http::File file;
      if (!http::ReadFile(*path, &file)) {
        http::ServeFile(req, resp, *path, file);
        return;
      }
    }
  }
  http::ServeFile(req, resp, config::Data.Get("notFoundImage"));
}

}  // namespace

http::Handler PhotoHandler(FolderKeyFn folder_key) {
  return
      [folder_key](http::Request& req, http::Response& resp) { ServePhoto(folder_key, req, resp); };
}

}  // namespace att::photo
