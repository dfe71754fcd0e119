/*
 * Checks the file server by serving real files from a temporary directory and comparing status,
 * headers and body with what a client should see. The fixture's Write stamps its files with one
 * fixed modification time, so the tests can spell out dates as literals. Larger tests are tables:
 * a row holds an input and its expected result, and it gets a fresh Response so that headers from
 * one row cannot leak into the next. Sniffing, reading and date parsing are also called directly,
 * in tests without the fixture.
 */
#include "pkg/http/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"

namespace att::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2024-01-02 07:55:10 UTC plus half a second, so that comparisons "to the second" matter.
constexpr time_t kMtime = 1704182110;
// The same instant as kMtime without the half second, which is how Last-Modified must show it.
constexpr const char* kMtimeText = "Tue, 02 Jan 2024 07:55:10 GMT";

// Holds a directory, a writer that fixes file times and a request builder. gtest makes a new
// fixture object, and so a new TempDir, for each TEST_F.
class FileServerTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream dies at the end of this statement, which flushes and closes the file.
    // The time has to be set after that, or the late write would replace it.
    std::ofstream(path, std::ios::binary) << content;
    // Access time and modification time; 500000000 ns is the half second.
    struct timespec times[2] = {{kMtime, 500000000}, {kMtime, 500000000}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  // The defaults make a plain GET. The request path stays a .jpg whatever file is served, which
  // does not matter: the type comes from the file's own name, and the path counts only for the
  // index redirect.
  static Request Get(std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string method = "GET") {
    Request req;
    req.method = std::move(method);
    req.path = "/img/clockin/202401/a.jpg";
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    return req;
  }

  e2e::TempDir tmp_{"fileserver_test"};
  // Must stay below tmp_: members are initialised in the order of declaration, and this one reads
  // tmp_.
  std::string dir_ = tmp_.path();
};

// 4 + 100 + 2 = 106 bytes, starting with the three that DetectContentType takes for a JPEG.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'J') + "\xff\xd9";

// The base case: no conditions and no range, so every byte comes back with 200.
TEST_F(FileServerTest, ServesWholeFileWithHeaders) {
  std::string path = Write("a.jpg", kJpeg);
  Response resp;
  ServeFile(Get(), resp, path);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, kJpeg);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(kJpeg.size()));
  EXPECT_EQ(resp.headers.Get("Last-Modified"), kMtimeText);
  EXPECT_EQ(resp.headers.Get("Accept-Ranges"), "bytes");
}

TEST_F(FileServerTest, HeadSendsHeadersWithoutBody) {
  std::string path = Write("a.jpg", kJpeg);
  Response resp;
  ServeFile(Get({}, "HEAD"), resp, path);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "");
  // The length of the body GET would send, although the body here is empty.
  EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(kJpeg.size()));
}

// Both the extension and the bytes say image/jpeg, so the custom type survives only if neither
// lookup replaces it.
TEST_F(FileServerTest, KeepsContentTypeSetByCaller) {
  std::string path = Write("a.jpg", kJpeg);
  Response resp;
  resp.headers.Set("Content-Type", "application/x-custom");
  ServeFile(Get(), resp, path);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/x-custom");
}

// Rows with a known extension hold content that would sniff as something else: "x" as plain text,
// the two control bytes in a.txt as binary. So they pass only if the extension is tried first.
// "dir.jpg.d/file" has its dots in the directory part, which must not count.
TEST_F(FileServerTest, ContentTypeFromExtensionElseSniffed) {
  struct Case {
    std::string name, content, type;
  } cases[] = {
      {"a.JPG", "x", "image/jpeg"},
      {"a.jpeg", "x", "image/jpeg"},
      {"a.png", "x", "image/png"},
      {"a.html", "x", "text/html; charset=utf-8"},
      {"a.txt", "\x01\x02", "text/plain; charset=utf-8"},
      {"a.svg", "x", "image/svg+xml"},
      {"a.tar.gz", "x", "application/gzip"},
      // Unknown or no extension: the content decides.
      {"photo", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"photo.bin", std::string("\xff\xd8\xff", 3), "image/jpeg"},
      {"page", "  <html><body>", "text/html; charset=utf-8"},
      {"notes", "plain words\n", "text/plain; charset=utf-8"},
      {"blob", std::string("ab\0cd", 5), "application/octet-stream"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"dir.jpg.d/file", "%PDF-1.4", "application/pdf"},
  };
  for (const Case& c : cases) {
    // Needed for "dir.jpg.d/file"; for the other names the directory is already there and the call
    // changes nothing.
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + c.name).parent_path());
    std::string path = Write(c.name, c.content);
    Response resp;
    ServeFile(Get(), resp, path);
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(resp.headers.Get("Content-Type"), c.type) << c.name;
  }
}

// Data whose NUL bytes matter is built with an explicit length, because a bare literal would end
// at the first NUL. In the second MP4 row the box length is 0x14 = 20, and the brand that matches
// fills the last four bytes.
TEST(DetectContentTypeTest, Signatures) {
  struct Case {
    std::string data, type;
  } cases[] = {
      {"GIF89a....", "image/gif"},
      {"GIF87a", "image/gif"},
      {"BM....", "image/bmp"},
      {std::string("\0\0\1\0", 4), "image/x-icon"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "audio/wave"},
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), "video/avi"},
      {"ID3\x03", "audio/mpeg"},
      {std::string("OggS\0", 5), "application/ogg"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\n\t <!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<HTML>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must be followed by space or '>'
      {"<html", "text/plain; charset=utf-8"},  // ...and something must follow
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"\xfe\xff\0h", "text/plain; charset=utf-16be"},
      {"\xff\xfeh\0", "text/plain; charset=utf-16le"},
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08\0", "application/x-gzip"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"wOFF", "font/woff"},
      {std::string("\0\0\0\x18"
                   "ftypmp42\0\0\0\0isommp42",
                   24),
       "video/mp4"},
      {std::string("\0\0\0\x14"
                   "ftypisom\0\0\0\0mp41",
                   20),
       "video/mp4"},
      {std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm"},
      {"caf\xc3\xa9 latte", "text/plain; charset=utf-8"},
      {"line\x1b[0m", "text/plain; charset=utf-8"},  // ESC counts as text
      {"a\x7f", "text/plain; charset=utf-8"},
      {"a\x0b", "application/octet-stream"},
      {"\x01", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the data, so a failing row with NULs or control codes stays readable.
    EXPECT_EQ(DetectContentType(c.data), c.type) << testing::PrintToString(c.data);
  }
  // Only the first 512 bytes are looked at.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + std::string("\0", 1)),
            "text/plain; charset=utf-8");
  // Here the NUL has index 511, the last one inside the window; with one more 'a', as in the check
  // above, it has index 512 and goes unseen.
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + std::string("\0", 1)),
            "application/octet-stream");
}

// Covers the preconditions alone and in pairs where one overrides the other. The file's time is
// 07:55:10.5, so the row with an equal date gives 304 only because the server cuts the time to the
// second. The years 9999 and 1001 lie outside the range of FileTime and check that clamping keeps
// dates in order.
TEST_F(FileServerTest, ConditionalRequests) {
  std::string path = Write("a.jpg", kJpeg);
  struct Case {
    // Printed on failure, as many rows share method and status.
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"IMS equal to Last-Modified", "GET", {{"If-Modified-Since", kMtimeText}}, 304},
      {"IMS later", "GET", {{"If-Modified-Since", "Tue, 02 Jan 2024 07:55:11 GMT"}}, 304},
      {"IMS one second earlier",
       "GET",
       {{"If-Modified-Since", "Tue, 02 Jan 2024 07:55:09 GMT"}},
       200},
      {"IMS in RFC 850 form",
       "GET",
       {{"If-Modified-Since", "Tuesday, 02-Jan-24 07:55:10 GMT"}},
       304},
      {"IMS in asctime form", "GET", {{"If-Modified-Since", "Tue Jan  2 07:55:10 2024"}}, 304},
      {"IMS on HEAD", "HEAD", {{"If-Modified-Since", kMtimeText}}, 304},
      {"IMS ignored for POST", "POST", {{"If-Modified-Since", kMtimeText}}, 200},
      {"IMS unparsable", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
      {"IMS far in the future",
       "GET",
       {{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}},
       304},
      {"IMS far in the past", "GET", {{"If-Modified-Since", "Mon, 01 Jan 1001 00:00:00 GMT"}}, 200},
      {"IUS far in the past",
       "GET",
       {{"If-Unmodified-Since", "Mon, 01 Jan 1001 00:00:00 GMT"}},
       412},
      {"IMS ignored beside If-None-Match",
       "GET",
       {{"If-Modified-Since", kMtimeText}, {"If-None-Match", "\"abc\""}},
       200},
      {"If-None-Match star", "GET", {{"If-None-Match", "*"}}, 304},
      {"If-None-Match star on POST", "POST", {{"If-None-Match", "*"}}, 412},
      {"IUS earlier", "GET", {{"If-Unmodified-Since", "Tue, 02 Jan 2024 07:55:09 GMT"}}, 412},
      {"IUS equal", "GET", {{"If-Unmodified-Since", kMtimeText}}, 200},
      {"IUS earlier on POST",
       "POST",
       {{"If-Unmodified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}},
       412},
      {"If-Match tag never matches", "GET", {{"If-Match", "\"abc\""}}, 412},
      {"If-Match star", "GET", {{"If-Match", "\"x\", *"}}, 200},
      {"If-Match star wins over IUS",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}},
       200},
  };
  for (const Case& c : cases) {
    Response resp;
    ServeFile(Get(c.headers, c.method), resp, path);
    EXPECT_EQ(resp.status, c.status) << c.what;
    // Both answers are finished after Last-Modified is set but before ServeContent gets to the
    // length.
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(resp.body, "") << c.what;
      EXPECT_FALSE(resp.headers.Has("Content-Length")) << c.what;
      EXPECT_EQ(resp.headers.Get("Last-Modified"), kMtimeText) << c.what;
    }
    if (c.status == 304) {
      EXPECT_FALSE(resp.headers.Has("Content-Type")) << c.what;
    }
  }
}

// The date sent is later than the epoch, so comparing the two would give 304. A 200 shows that the
// zero time was taken as unknown.
TEST_F(FileServerTest, UnknownModTimeSendsNoLastModifiedAndIgnoresDates) {
  Response resp;
  ServeContent(Get({{"If-Modified-Since", kMtimeText}}), resp, "a.txt", FileTime{}, "hello");
  EXPECT_EQ(resp.status, 200);
  EXPECT_FALSE(resp.headers.Has("Last-Modified"));
}

// The content is "0123456789", so each digit equals its offset and the expected bodies can be read
// off the ranges. "-30" asks for more than there is and gets all ten bytes, still as 206. The
// number with twenty digits is refused by its length, before any arithmetic.
TEST_F(FileServerTest, SingleRanges) {
  const std::string content = "0123456789";
  std::string path = Write("digits.txt", content);
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // "" for none
    std::string body;
  } cases[] = {
      {"bytes=0-4", 206, "bytes 0-4/10", "01234"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", content},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {" bytes = 2-3 ", 206, "bytes 2-3/10", "23"},
      {"BYTES=2-3", 206, "bytes 2-3/10", "23"},
      {"bytes=2-3, 40-50", 206, "bytes 2-3/10", "23"},  // the unsatisfiable one is dropped
      // Wholly outside the file.
      {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=10-20,30-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      // Malformed byte ranges.
      {"bytes=5-2", 416, "bytes */10", "invalid range\n"},
      {"bytes=abc", 416, "bytes */10", "invalid range\n"},
      {"bytes=1-2-3", 416, "bytes */10", "invalid range\n"},
      {"bytes=-", 416, "bytes */10", "invalid range\n"},
      {"bytes=", 416, "bytes */10", "invalid range\n"},
      {"bytes=+1-2", 416, "bytes */10", "invalid range\n"},
      {"bytes=99999999999999999999-", 416, "bytes */10", "invalid range\n"},
      {"0-4", 416, "bytes */10", "invalid range\n"},
      // A unit we do not offer is ignored.
      {"items=0-4", 200, "", content},
      // Ranges that together ask for more than the file are ignored.
      {"bytes=0-9,0-9", 200, "", content},
      {"bytes=0-5,3-8", 200, "", content},
  };
  for (const Case& c : cases) {
    Response resp;
    ServeFile(Get({{"Range", c.range}}), resp, path);
    EXPECT_EQ(resp.status, c.status) << c.range;
    // For the 200 rows the expected value is empty, which checks that no Content-Range was sent.
    EXPECT_EQ(resp.headers.Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(resp.body, c.body) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
      // A partial answer reports the length of the part, not of the file.
      EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(c.body.size())) << c.range;
    }
    if (c.status == 416) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    }
  }
}

// An empty file has no first byte: start 0 is not below size 0, so even an open range from the
// beginning lies outside.
TEST_F(FileServerTest, RangeOnEmptyFileIsUnsatisfiable) {
  std::string path = Write("empty.txt", "");
  Response resp;
  ServeFile(Get({{"Range", "bytes=0-"}}), resp, path);
  EXPECT_EQ(resp.status, 416);
  EXPECT_EQ(resp.headers.Get("Content-Range"), "bytes */0");
}

// The range would be satisfiable, so a 200 with all ten bytes shows that it was skipped because of
// the method.
TEST_F(FileServerTest, RangeIgnoredForOtherMethods) {
  std::string path = Write("digits.txt", "0123456789");
  Response resp;
  ServeFile(Get({{"Range", "bytes=0-1"}}, "POST"), resp, path);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "0123456789");
}

// 50-60 lies outside the ten bytes and is dropped. The other two ask for 2 + 2 = 4 bytes, not more
// than the file holds, so they go out as two parts.
TEST_F(FileServerTest, SeveralRangesGiveMultipartByteranges) {
  std::string path = Write("digits.txt", "0123456789");
  Response resp;
  ServeFile(Get({{"Range", "bytes=0-1,-2,50-60"}}), resp, path);
  ASSERT_EQ(resp.status, 206);
  std::string_view ctype = resp.headers.Get("Content-Type");
  ASSERT_THAT(std::string(ctype), StartsWith("multipart/byteranges; boundary="));
  // The boundary is random, so the expected body must be built from the one that was sent.
  std::string boundary(ctype.substr(ctype.find('=') + 1));
  // Only a lower bound; RandomBoundary makes 32 characters.
  EXPECT_GE(boundary.size(), 16u);
  std::string want = "--" + boundary +
                     "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                     "charset=utf-8\r\n\r\n01\r\n--" +
                     boundary +
                     "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; "
                     "charset=utf-8\r\n\r\n89\r\n--" +
                     boundary + "--\r\n";
  EXPECT_EQ(resp.body, want);
  EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(want.size()));
  // With several parts each one carries its own Content-Range, and the response as a whole has
  // none.
  EXPECT_FALSE(resp.headers.Has("Content-Range"));

  // Asks for the same two parts again, so the two type headers can differ only in the boundary.
  Response again;
  ServeFile(Get({{"Range", "bytes=0-1,-2"}}), again, path);
  EXPECT_NE(again.headers.Get("Content-Type"), ctype) << "boundaries must differ";
}

// 206 means the range was honoured, 200 that the whole file came back. Only the exact second of
// kMtime qualifies: a date one second later also gives 200, although If-Modified-Since would
// accept it as current. Tags and unreadable text count as no match.
TEST_F(FileServerTest, IfRange) {
  std::string path = Write("digits.txt", "0123456789");
  struct Case {
    std::string if_range;
    int status;
  } cases[] = {
      {kMtimeText, 206},
      {"Tue, 02 Jan 2024 07:55:09 GMT", 200},
      {"Tue, 02 Jan 2024 07:55:11 GMT", 200},
      {"\"some-etag\"", 200},
      {"W/\"weak\"", 200},
      {"garbage", 200},
  };
  for (const Case& c : cases) {
    Response resp;
    ServeFile(Get({{"Range", "bytes=0-1"}, {"If-Range", c.if_range}}), resp, path);
    EXPECT_EQ(resp.status, c.status) << c.if_range;
  }
}

// The range starts past the end on purpose: if it were handled first the answer would be 416, so
// 304 proves the order.
TEST_F(FileServerTest, ConditionsComeBeforeRanges) {
  std::string path = Write("digits.txt", "0123456789");
  Response resp;
  ServeFile(Get({{"Range", "bytes=50-"}, {"If-Modified-Since", kMtimeText}}), resp, path);
  EXPECT_EQ(resp.status, 304);
}

// The file named in the call does not exist, so reaching ReadFile would turn the 301 into a 404.
TEST_F(FileServerTest, IndexPageRedirectsWithoutTouchingFile) {
  struct Case {
    std::string path, query, location;
  } cases[] = {
      {"/img/a/b/index.html", "", "./"},
      {"/index.html", "", "./"},
      {"/img/a/b/index.html", "x=1", "./?x=1"},
  };
  for (const Case& c : cases) {
    Request req = Get();
    req.path = c.path;
    req.raw_query = c.query;
    Response resp;
    ServeFile(req, resp, dir_ + "/does-not-exist");
    EXPECT_EQ(resp.status, 301) << c.path;
    EXPECT_EQ(resp.headers.Get("Location"), c.location) << c.path;
    EXPECT_EQ(resp.body, "");
  }
  // No slash stands right before "index.html" here, so there must be no redirect, and the missing
  // file shows as 404.
  Request req = Get();
  req.path = "/img/a/b/xindex.html";
  Response resp;
  ServeFile(req, resp, dir_ + "/does-not-exist");
  EXPECT_EQ(resp.status, 404);
}

// Each row makes ReadFile fail in its own way: a missing name, a plain file used as a directory,
// an empty path, a directory, a FIFO and a name with a NUL inside.
TEST_F(FileServerTest, ErrorsOpeningTheFile) {
  std::string file = Write("plain.txt", "x");
  std::filesystem::create_directory(dir_ + "/sub");
  // Nothing opens the other end of the FIFO, so a blocking open would hang the test.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {dir_ + "/missing.jpg", 404, "404 page not found\n"},
      {file + "/below-a-file", 404, "404 page not found\n"},
      {"", 404, "404 page not found\n"},
      {dir_ + "/sub", 500, "500 Internal Server Error\n"},
      {dir_ + "/fifo", 500, "500 Internal Server Error\n"},  // must not block either
      {file + std::string("\0.png", 5), 500, "500 Internal Server Error\n"},
  };
  // The last row begins with the path of an existing file: if its name were cut at the NUL,
  // plain.txt would be served with 200 instead of the error.
  for (const Case& c : cases) {
    Response resp;
    ServeFile(Get(), resp, c.path);
    EXPECT_EQ(resp.status, c.status) << c.path;
    EXPECT_EQ(resp.body, c.body) << c.path;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "nosniff") << c.path;
    // A failed read returns before ServeContent, which is where Last-Modified gets set.
    EXPECT_FALSE(resp.headers.Has("Last-Modified")) << c.path;
  }
}

TEST_F(FileServerTest, PermissionDeniedIsForbidden) {
  std::string path = Write("secret.jpg", kJpeg);
  // Mode 0 takes read permission from the owner too, so the open fails with EACCES unless the test
  // runs as root.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() == 0) {
    // root reads anything; check the mapping itself.
    Response resp;
    WriteFileError(resp, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(resp.status, 403);
    EXPECT_EQ(resp.body, "403 Forbidden\n");
    return;
  }
  Response resp;
  ServeFile(Get(), resp, path);
  EXPECT_EQ(resp.status, 403);
  EXPECT_EQ(resp.body, "403 Forbidden\n");
}

// Files under /proc report a size of 0 although they hold text, so everything arrives through the
// branch of ReadFile that appends chunks, not through the presized string.
TEST(ReadFileTest, ReadsFilesWhoseSizeIsNotKnownAhead) {
  File f;
  // An error_code converts to false when there is no error.
  ASSERT_FALSE(ReadFile("/proc/self/status", &f));
  EXPECT_THAT(f.content, HasSubstr("Name:"));
}

// The value 784111777 is the instant that the accepted spellings below must all yield.
TEST(HttpDateTest, FormatsAndParses) {
  FileTime t = FileTime(std::chrono::seconds(784111777));
  EXPECT_EQ(FormatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Part seconds are dropped, not rounded: 37.999 still prints as 37.
  EXPECT_EQ(FormatHttpDate(t + std::chrono::milliseconds(999)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(FileTime(std::chrono::seconds(951782400))),
            "Tue, 29 Feb 2000 00:00:00 GMT");

  // The three forms, then lower-case day and month names, then blanks around the text.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "sun, 06 nov 1994 08:49:37 GMT",
                           " Sun, 06 Nov 1994 08:49:37 GMT "}) {
    FileTime got;
    ASSERT_TRUE(ParseHttpDate(text, &got)) << text;
    EXPECT_EQ(got, t) << text;
  }
  FileTime got;
  // The epoch parses with success, although the same value as a modification time means unknown.
  // Success is told by the return value, not by `got`.
  ASSERT_TRUE(ParseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT", &got));
  EXPECT_EQ(got, FileTime{});
  // Two digits of 68 mean 2068, and 69 below means 1969. The output says Sunday although the input
  // said Monday: the weekday is not checked against the date but worked out anew when formatting.
  ASSERT_TRUE(ParseHttpDate("Monday, 01-Jan-68 00:00:00 GMT", &got));
  EXPECT_EQ(FormatHttpDate(got), "Sun, 01 Jan 2068 00:00:00 GMT");
  ASSERT_TRUE(ParseHttpDate("Wednesday, 01-Jan-69 00:00:00 GMT", &got));
  EXPECT_EQ(FormatHttpDate(got), "Wed, 01 Jan 1969 00:00:00 GMT");

  // The first rows break single rules: a missing or different zone, a day February lacks, hour 24,
  // minute 60, a day without its zero, an unknown weekday, text after the end. The last rows mix
  // the forms: in "06-Nov-1994" after a long day name, the two-digit year reads 19 and the "94"
  // left over is not the expected space.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 30 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Sun, 06 Nov 1994 08:60:00 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMTX",
                          "1994-11-06T08:49:37Z", "Sun Nov 6 08:49:37 1994",
                          // Each form's separator, day names and year width, not another's.
                          "Sun, 06 Nov 94 08:49:37 GMT", "Sunday, 06-Nov-1994 08:49:37 GMT",
                          "Sun, 06-Nov-1994 08:49:37 GMT", "Sunday, 06 Nov 94 08:49:37 GMT",
                          "Sun, 06-Nov-94 08:49:37 GMT", "Sunday, 06 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad, &got)) << bad;
  }
}

}  // namespace
}  // namespace att::http
