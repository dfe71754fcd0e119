// Feeds arbitrary Content-Type values and bodies to the multipart reader and checks what
// every caller relies on: parts are views into the body, each ends right before a
// delimiter line, reading stops within the part limit, and errors and the end are final.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/http/multipart.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view content_type = input.substr(0, nl);
  // A copy of exactly the body, so that ASan catches any read past it.
  std::string body(input.substr(nl + 1));

  att::http::MultipartLimits limits;
  limits.max_parts = 50;
  limits.max_header_bytes = 512;
  limits.max_header_fields = 8;
  auto reader = att::http::MultipartReader::Open(content_type, body, limits);
  Check(reader.value.has_value() != reader.error.has_value());
  if (!reader.value) return 0;
  const std::string delimiter = "\r\n" + reader.value->boundary();

  size_t parts = 0;
  while (true) {
    att::Result<att::http::MultipartPart> part = reader.value->NextPart();
    Check(!(part.value && part.error));
    if (!part.value) {
      // Final: the same answer again.
      att::Result<att::http::MultipartPart> again = reader.value->NextPart();
      Check(!again.value && again.error == part.error);
      if (part.error) Check(part.error->message().starts_with("multipart: "));
      break;
    }
    ++parts;
    Check(parts <= limits.max_parts);
    Check(part.value->headers.fields().size() <= limits.max_header_fields);
    std::string_view c = part.value->content;
    if (!c.empty()) {
      Check(c.data() >= body.data() && c.data() + c.size() <= body.data() + body.size());
      size_t end = static_cast<size_t>(c.data() - body.data()) + c.size();
      Check(std::string_view(body).substr(end).starts_with(delimiter));
      Check(c.find(delimiter + "--") == std::string_view::npos);
    }
    Check(part.value->filename.find_first_of("/\\") == std::string::npos);
  }
  return 0;
}
