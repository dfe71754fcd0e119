// Checks that no subfolder and file name, however encoded, make a photo path that leaves
// its folder, and that the file server's answers to any Range, If-Range and
// If-Modified-Since value are consistent with the content it serves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/fileserver.h"
#include "pkg/photo/photo.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// How many levels below the root `path` ends up when "." and ".." are resolved as the
// kernel would; negative once it climbs above where it started.
int Depth(std::string_view path) {
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") {
      if (--depth < 0) return depth;
    } else if (!seg.empty() && seg != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return depth;
}

void CheckPath(std::string_view sub, std::string_view img) {
  const std::string folder = "/srv/photos/";
  std::optional<std::string> path = att::photo::PhotoPath(folder, sub, img);
  bool clean = sub.find('\0') == std::string_view::npos &&
               img.find('\0') == std::string_view::npos && !att::photo::HasDotDotSegment(sub) &&
               !att::photo::HasDotDotSegment(img);
  Check(path.has_value() == clean);
  if (!path) return;
  Check(path->starts_with(folder));
  // Relative to the folder, the joined name never climbs out of it.
  Check(Depth(std::string_view(*path).substr(folder.size())) >= 0);
}

void CheckServe(std::string_view range, std::string_view cond, std::string_view seed) {
  std::string content(seed.substr(0, 300));
  content.resize(content.size() + seed.size() % 37, 'x');
  att::http::Request req;
  req.method = "GET";
  req.path = "/img/clockin/202401/a.jpg";
  req.headers.Add("Range", range);
  req.headers.Add(seed.size() % 2 ? "If-Range" : "If-Modified-Since", cond);
  att::http::Response resp;
  const auto modtime = att::http::FileTime(std::chrono::seconds(1704182110));
  att::http::ServeContent(req, resp, "a.jpg", modtime, content);
  switch (resp.status) {
    case 200:
      Check(resp.body == content);
      break;
    case 206: {
      Check(resp.headers.Get("Content-Length") == std::to_string(resp.body.size()));
      std::string_view cr = resp.headers.Get("Content-Range");
      if (!cr.empty()) {
        unsigned long long first = 0, last = 0, total = 0;
        Check(std::sscanf(std::string(cr).c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) ==
              3);
        Check(total == content.size() && first <= last && last < total);
        Check(resp.body == content.substr(first, last - first + 1));
      } else {
        Check(resp.headers.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
        Check(resp.body.size() > 0);
      }
      break;
    }
    case 304:
      Check(resp.body.empty());
      break;
    case 416:
      Check(resp.headers.Get("Content-Range") == "bytes */" + std::to_string(content.size()));
      break;
    default:
      Check(false);
  }
  att::http::FileTime t;
  if (att::http::ParseHttpDate(cond, &t)) {
    att::http::FileTime again;
    Check(att::http::ParseHttpDate(att::http::FormatHttpDate(t), &again) && again == t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (fields.size() < 3) {
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) break;
    fields.push_back(input.substr(0, nl));
    input.remove_prefix(nl + 1);
  }
  fields.push_back(input);
  fields.resize(4);
  CheckPath(fields[0], fields[1]);
  CheckServe(fields[2], fields[3], std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
