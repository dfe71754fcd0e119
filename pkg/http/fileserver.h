// A static file server for handlers: whole files, conditional requests (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range) and byte ranges, with
// the answers clients expect from a mature HTTP server.
//
// Nothing here builds a path from request input: callers pass the file to serve. Files are
// read whole into memory (the response body is a string), so this suits photos and pages,
// not large downloads.
//
// Choices where HTTP leaves room:
// - No ETag is generated. If-Match therefore only matches "*", and If-None-Match only
//   matches "*" (which answers 304 for GET/HEAD, 412 otherwise). If-Modified-Since is
//   ignored when If-None-Match is present, as RFC 9110 requires.
// - Dates compare to the second. A modification time of zero (the Unix epoch) counts as
//   unknown: no Last-Modified is sent and date preconditions are ignored.
// - Range is honoured for GET and HEAD only. A Range whose unit is not "bytes" is ignored
//   (200 with the whole file). A malformed byte-range set answers 416 "invalid range"; one
//   whose ranges all start beyond the end answers 416 "invalid range: failed to overlap".
//   Both 416 answers carry "Content-Range: bytes */<size>". Ranges that start beyond the
//   end are dropped when others remain. When the ranges together ask for more bytes than
//   the file holds (overlaps, a typical amplification attack), the Range is ignored.
// - HEAD gets every header GET would get, including Content-Length, and an empty body.
// - A Content-Type the caller set before the call is kept.
#ifndef ATT_PKG_HTTP_FILESERVER_H_
#define ATT_PKG_HTTP_FILESERVER_H_

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "pkg/http/message.h"

namespace att::http {

using FileTime = std::chrono::system_clock::time_point;

// A regular file read whole.
struct File {
  std::string content;
  FileTime modtime{};
};

// Reads the regular file at `path` whole through one descriptor that is closed on every
// way out. Anything that is not a regular file fails: a directory with EISDIR, other kinds
// (FIFOs, devices, sockets) with EINVAL, and they are never read or waited on. On failure
// `out` is left empty.
std::error_code ReadFile(const std::string& path, File* out);

// Serves the file at `path`. A request path that ends in "/index.html" is answered with
// 301 "Location: ./" (plus the request's query, if any) before the file is touched. A file
// that cannot be read gets 404 "404 page not found" (no such file), 403 "403 Forbidden"
// (no permission) or 500 "500 Internal Server Error" (anything else, directories included:
// this server never lists them).
void ServeFile(const Request& req, Response& resp, const std::string& path);

// As ServeFile, for a file the caller has already read; `name` chooses the Content-Type.
void ServeFile(const Request& req, Response& resp, std::string_view name, const File& file);

// Serves `content` as a file named `name` (its extension chooses the Content-Type, else
// the content is sniffed) last modified at `modtime`, applying the conditional and range
// rules above. No redirect.
void ServeContent(const Request& req, Response& resp, std::string_view name, FileTime modtime,
                  std::string_view content);

// Answers a failed ReadFile with 404, 403 or 500 as ServeFile does.
void WriteFileError(Response& resp, std::error_code error);

// Writes a plain-text error: status, "text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff", and `text` followed by a line feed.
void WriteTextError(Response& resp, int status, std::string_view text);

// The Content-Type for a file name's extension (compared without regard to case), or ""
// when the extension is not in the built-in table.
std::string_view TypeByExtension(std::string_view name);

// The media type of `data` by the WHATWG MIME sniffing signatures, looking at no more than
// its first 512 bytes. Never empty: unknown binary data is "application/octet-stream".
std::string_view DetectContentType(std::string_view data);

// An HTTP date in IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"), in UTC.
std::string FormatHttpDate(FileTime t);

// Reads an HTTP date in any of the three forms HTTP allows (IMF-fixdate, RFC 850,
// asctime). Returns false for anything else.
bool ParseHttpDate(std::string_view text, FileTime* out);

}  // namespace att::http

#endif  // ATT_PKG_HTTP_FILESERVER_H_
