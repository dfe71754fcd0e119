// A streaming reader of multipart/form-data bodies (RFC 7578 over RFC 2046) that hands
// out one part at a time, its content a view into the body, without copying it.
//
// What it accepts:
// - Content-Type "multipart/form-data" with a "boundary" parameter of 1 to 70 characters
//   from the RFC 2046 set (letters, digits and '()+_,-./:=? plus space, not last).
// - An optional preamble, then delimiter lines "--boundary" that start a line and end in
//   optional transport padding (spaces, tabs) and CRLF; the close delimiter
//   "--boundary--" ends the parts and whatever follows it (the epilogue) is never looked at.
// - Part header lines "Name: value" ending in CRLF, up to an empty line. Obsolete line
//   folding is refused. "Content-Disposition: form-data; name=...; filename=..." gives the
//   part's name and file name; parameters may be tokens or quoted strings, and
//   "filename*" (RFC 8187, UTF-8) wins over "filename".
// - Line ends are CRLF only; a body written with bare LF is malformed.
// - Content-Transfer-Encoding is not applied (RFC 7578 deprecates it): content is raw.
//
// Limits (per reader, see MultipartLimits): the header section of one part may hold at
// most 16 KiB and 100 fields, and a body at most 1000 parts. Going over one is an error.
//
// Everything malformed (no boundary found, a delimiter line with junk after it, a header
// line without a colon, a body that ends before the close delimiter) is an error with a
// text that starts with "multipart: ". Errors are final: later calls return the same one.
#ifndef ATT_PKG_HTTP_MULTIPART_H_
#define ATT_PKG_HTTP_MULTIPART_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/http/message.h"

namespace att::http {

struct MultipartLimits {
  size_t max_header_bytes = 16 * 1024;  // one part's header section, line ends included
  size_t max_header_fields = 100;       // fields of one part
  size_t max_parts = 1000;              // parts of one body
};

struct MultipartPart {
  std::string name;  // "name" of a form-data Content-Disposition, else ""
  // The "filename" parameter with any directory part (up to the last '/' or '\') removed,
  // since a client's path must never reach our file system; "" when absent.
  std::string filename;
  bool has_filename = false;  // the parameter was present, even if empty
  Headers headers;            // the part's header fields as sent
  std::string_view content;   // a view into the body given to the reader

  // The part's "Content-Type", or "" when it sent none (RFC 7578 then means text/plain).
  std::string_view content_type() const { return headers.Get("Content-Type"); }
};

class MultipartReader {
 public:
  // A reader over `body` for a request whose Content-Type is `content_type`. The body
  // must outlive the reader and the parts it returns. Fails when the type is not
  // multipart/form-data or the boundary is missing or invalid.
  static Result<MultipartReader> Open(std::string_view content_type, std::string_view body,
                                      MultipartLimits limits = {});

  // The next part; neither value nor error once the close delimiter has been read; an
  // error when the body is malformed, truncated, or over a limit.
  Result<MultipartPart> NextPart();

  const std::string& boundary() const { return boundary_; }

 private:
  MultipartReader(std::string boundary, std::string_view body, MultipartLimits limits);

  Result<MultipartPart> Fail(std::string text);
  // Moves past the preamble and the first delimiter line.
  Err SkipPreamble();

  std::string boundary_;
  std::string_view body_;
  MultipartLimits limits_;
  size_t pos_ = 0;  // where the next part's header section starts
  size_t parts_ = 0;
  bool started_ = false;
  bool finished_ = false;
  Err error_;
};

// Splits a header value such as a Content-Type or Content-Disposition into its lower-cased
// type and its parameters (names lower-cased, quoted strings unquoted, RFC 8187 "name*"
// values decoded into "name"). Returns false when the value is malformed or repeats a
// parameter.
bool ParseMediaType(std::string_view value, std::string* type,
                    std::vector<std::pair<std::string, std::string>>* params);

}  // namespace att::http

#endif  // ATT_PKG_HTTP_MULTIPART_H_
