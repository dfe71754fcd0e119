/*
 * Turns a file or an in-memory string into a complete HTTP response. Both ServeFile forms try the
 * index-page redirect, then hand name, modification time and bytes to ServeContent, which works in
 * a fixed order: Last-Modified, preconditions, content type, ranges, body. CheckPreconditions may
 * finish the answer early, and it also decides whether ParseRanges is consulted. Dates pass
 * through a cursor-based parser and are compared in whole seconds, the finest step an HTTP date
 * can carry. Nothing is kept between calls: state lives in the request, the response and locals.
 */
#include "pkg/http/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace att::http {
namespace {

// Owns one file descriptor.
class FileDescriptor {
 public:
  // Takes ownership of `fd`. A negative value, as a failed open returns, is allowed and makes the
  // destructor do nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // Not copyable: two owners would close the same number twice, and by then the kernel may have
  // given it to another open.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Lends the descriptor; the caller must not close it or keep it past this object's life.
  int get() const { return fd_; }

 private:
  int fd_;
};

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// A file really stamped at the epoch is treated the same as one whose time is not known.
bool IsZeroTime(FileTime t) { return t == FileTime{}; }

// Without this, a file changed at 07:55:10.5 would look newer than the 07:55:10 its own
// Last-Modified announced, and a client sending that date back would not get a 304.
FileTime TruncateToSecond(FileTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

// Maps only A to Z, whatever the locale: 'H' becomes 'h', while '<', '!' and bytes above 0x7f come
// back unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips spaces and tabs only, not CR or LF. The result is a view into the caller's text and must
// not outlive it; input of blanks alone gives an empty view.
std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ---- Dates ----

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
// Here, as in the short names and the months, no entry is the start of another, so
// DateScanner::Name can take the first match.
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// January has index 0, so the parsers add 1 to the index and FormatHttpDate subtracts 1 from the
// month number.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over a date text; every Take* fails softly and the caller checks ok().
class DateScanner {
 public:
  explicit DateScanner(std::string_view s) : s_(s) {}
  // Failure is sticky: once ok_ is false it stays so, and later reads consume nothing. Callers can
  // therefore chain reads and test once at the end, before using any value.
  bool ok() const { return ok_; }
  // Needed beside ok(): text left over after a good prefix, as in "... GMTX", does not count as a
  // failure by itself.
  bool done() const { return s_.empty(); }

  // Compares case exactly, unlike Name, so "GMT" must be in capitals.
  void Literal(std::string_view lit) {
    if (ok_ && s_.starts_with(lit)) {
      s_.remove_prefix(lit.size());
    } else {
      ok_ = false;
    }
  }
  // Reads exactly `n` digits, with no sign or padding: for n = 2, "06" gives 6 while "6 " fails.
  // Returns -1 on failure.
  int Digits(size_t n) {
    int v = 0;
    if (!ok_ || s_.size() < n) return Fail();
    for (size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return Fail();
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  // One of `names`, compared without regard to case; returns its index.
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    if (!ok_) return -1;
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      // A match is only a prefix: "Sunday" read with the short names takes "Sun" and leaves "day",
      // which the next Literal rejects.
      if (s_.size() >= n.size() && EqualsIgnoreCase(s_.substr(0, n.size()), n)) {
        s_.remove_prefix(n.size());
        return static_cast<int>(i);
      }
    }
    return Fail();
  }
  // On failure the outputs may hold -1, so they mean nothing until ok() has been checked.
  void Time(int* h, int* m, int* sec) {
    *h = Digits(2);
    Literal(":");
    *m = Digits(2);
    Literal(":");
    *sec = Digits(2);
    // The -1 of a failed read passes these tests, but ok_ is already false then. A seconds value
    // of 60 is refused.
    if (*h > 23 || *m > 59 || *sec > 59) ok_ = false;
  }

 private:
  int Fail() {
    ok_ = false;
    return -1;
  }
  // The part not yet read. It is a view, so the scanned text must outlive the scanner.
  std::string_view s_;
  bool ok_ = true;
};

// Builds a UTC time from calendar parts and writes `*out` only on success. Hours, minutes and
// seconds are not checked here: callers pass values that DateScanner::Time has already limited.
bool MakeTime(int year, int month, int day, int h, int m, int s, FileTime* out) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month lacks: 30 Feb 1994 has well-formed digits but is no date.
  if (!ymd.ok()) return false;
  // FileTime counts nanoseconds in 64 bits (years 1678 to 2262). Dates beyond that still
  // compare correctly as the nearest representable whole second.
  constexpr sys_seconds kMax{floor<seconds>(FileTime::duration::max())};
  // Both limits round inward to a whole second, so converting them back to the finer FileTime
  // cannot overflow.
  constexpr sys_seconds kMin{ceil<seconds>(FileTime::duration::min())};
  // Summed in whole seconds, where year 9999 still fits; only the clamped value is converted. 31
  // Dec 9999 23:59:59 becomes 11 Apr 2262 23:47:16.
  sys_seconds t = sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
  *out = FileTime(std::clamp(t, kMin, kMax));
  return true;
}

// ---- Content types ----

struct ExtensionType {
  std::string_view ext;
  std::string_view type;
};

// The entries are views of string literals, which live as long as the program, so TypeByExtension
// can hand them out freely.
constexpr ExtensionType kExtensionTypes[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// `data` starts with `pattern`, where a '?' in `wildcard` positions matches any byte.
bool MatchesAt(std::string_view data, std::string_view pattern, std::string_view mask = {}) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // An empty mask means that every byte counts. Otherwise the mask must be as long as the
    // pattern, since the same index is used for both.
    if (!mask.empty() && mask[i] == '?') continue;
    if (data[i] != pattern[i]) return false;
  }
  return true;
}

// Vertical tab is left out: it does not count as space before markup, and the control-byte scan in
// DetectContentType takes it for binary.
bool IsSniffWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// An HTML tag pattern: case-insensitive, followed by a space or ">".
bool MatchesHtmlTag(std::string_view data, std::string_view tag) {
  // One byte more than the tag is needed, because the end byte is read below: "<html" alone is no
  // match, "<html>" is.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (LowerAscii(data[i]) != LowerAscii(tag[i])) return false;
  }
  // Without this test "<P" would also claim "<pre>".
  char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// Reads the leading box: a big-endian length, "ftyp", a main brand at byte 8 and further brands
// from byte 16. With length 0x14 = 20, "isom" at 8 and "mp41" at 16, the main brand fails and the
// loop's single step matches.
bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  // The casts keep bytes of 0x80 and above from being sign-extended over the other bytes.
  uint32_t box = (uint32_t{static_cast<unsigned char>(d[0])} << 24) |
                 (uint32_t{static_cast<unsigned char>(d[1])} << 16) |
                 (uint32_t{static_cast<unsigned char>(d[2])} << 8) |
                 uint32_t{static_cast<unsigned char>(d[3])};
  // The box must lie wholly inside the data, which bounds the loop below. DetectContentType passes
  // at most 512 bytes, so a longer box is not recognised.
  if (d.size() < box || box % 4 != 0 || box < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at + 4 <= box; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// After the four-byte magic, looks for the element id 42 82, skips its size field and compares the
// value. In 1a 45 df a3 9f 42 86 81 01 42 82 84 "webm" the id is at 9, the size at 11 and the
// value at 12.
bool IsWebm(std::string_view d) {
  if (!MatchesAt(d, "\x1a\x45\xdf\xa3")) return false;
  for (size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
    if (d[at] != '\x42' || d[at + 1] != '\x82') continue;
    size_t size_at = at + 2;
    if (size_at >= d.size()) break;
    // The element size is a variable-length integer whose length is told by the leading
    // zero bits of its first byte.
    unsigned char first = static_cast<unsigned char>(d[size_at]);
    size_t len = 1;
    // 0x84 has its top bit set, so len stays 1; 0x40 gives 2. The bound on len ends the loop at 8
    // for a zero byte.
    for (unsigned char mask = 0x80; len < 8 && !(first & mask); mask >>= 1) ++len;
    size_t doc = size_at + len;
    if (doc + 4 > d.size()) break;
    if (d.substr(doc, 4) == "webm") return true;
  }
  return false;
}

// ---- Ranges ----

struct ByteRange {
  // In ranges made by ParseRanges, start >= 0, length >= 1 and start + length <= size, so
  // ServeContent can cut them out without further checks.
  int64_t start;
  int64_t length;
};

// kNone means go on as if no Range had come. kMalformed and kNoOverlap both lead to 416 but with
// different texts. kRanges promises at least one usable range.
enum class RangeOutcome { kNone, kRanges, kMalformed, kNoOverlap };

bool ParseDecimal(std::string_view s, int64_t* out) {
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.22e18, so
  // the loop cannot overflow. Longer input is refused even when the extra digits are leading
  // zeros.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Reads "bytes=" ranges against a representation of `size` bytes.
RangeOutcome ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* out) {
  // For size 10, "bytes=0-1,-2,50-60" stores {0, 2} and {8, 2}, while 50-60 only sets no_overlap.
  // `*out` must come in empty, as its emptiness decides the result; after kMalformed it may hold
  // ranges read before the bad one.
  header = TrimOws(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos) return RangeOutcome::kMalformed;
  // A unit other than bytes is one this server does not offer: the header is ignored.
  if (!EqualsIgnoreCase(TrimOws(header.substr(0, eq)), "bytes")) {
    return RangeOutcome::kNone;
  }
  std::string_view set = header.substr(eq + 1);
  bool no_overlap = false;
  // Tells a set of nothing but commas and blanks, which is malformed, from one with real members.
  bool any = false;
  while (true) {
    size_t comma = set.find(',');
    std::string_view spec = TrimOws(set.substr(0, comma));
    if (!spec.empty()) {
      any = true;
      // Only the first '-' splits, so "1-2-3" leaves "2-3" as the end, which ParseDecimal refuses.
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kMalformed;
      std::string_view first = TrimOws(spec.substr(0, dash));
      std::string_view last = TrimOws(spec.substr(dash + 1));
      ByteRange r{};
      if (first.empty()) {
        // A suffix: the last N bytes.
        int64_t n;
        if (!ParseDecimal(last, &n)) return RangeOutcome::kMalformed;
        // "-0" asks for no bytes and empty content has none to give: unsatisfiable, not malformed.
        if (n == 0 || size == 0) {
          no_overlap = true;
        } else {
          // The last 30 of 10 bytes are all ten: n becomes 10 and the start 0.
          n = std::min(n, size);
          r = {size - n, n};
          out->push_back(r);
        }
      } else {
        int64_t begin;
        if (!ParseDecimal(first, &begin)) return RangeOutcome::kMalformed;
        // An open end, as in "7-", runs to the last byte. For size 0 this is -1, but then begin >=
        // size holds and nothing is stored.
        int64_t end = size - 1;
        if (!last.empty()) {
          if (!ParseDecimal(last, &end)) return RangeOutcome::kMalformed;
          // Tested before clamping: for size 10, "10-20" must count as outside the content, yet it
          // would look reversed once end had become 9.
          if (begin > end) return RangeOutcome::kMalformed;
          end = std::min(end, size - 1);
        }
        if (begin >= size) {
          no_overlap = true;
        } else {
          // Both ends are inclusive, hence the + 1: "8-100" of 10 bytes has end 9 and length 2.
          out->push_back({begin, end - begin + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!any) return RangeOutcome::kMalformed;
  if (out->empty()) return no_overlap ? RangeOutcome::kNoOverlap : RangeOutcome::kMalformed;
  return RangeOutcome::kRanges;
}

// The end is inclusive: {7, 3} of 10 gives "bytes 7-9/10". Needs length >= 1.
std::string ContentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// Four 32-bit draws give eight hex digits each, 32 in all. The content is not searched for the
// boundary; its length and randomness make a clash very unlikely.
std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string b;
  b.reserve(32);
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 8; ++j) {
      b.push_back(kHex[v & 0xf]);
      v >>= 4;
    }
  }
  return b;
}

// ---- Preconditions ----

enum class Cond { kNone, kTrue, kFalse };

// True when any member of a comma-separated entity-tag list is "*". Without ETags of our
// own, no other member can match.
bool ListHasStar(std::string_view list) {
  while (true) {
    size_t comma = list.find(',');
    if (TrimOws(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool IsGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// A header of blanks alone counts as absent, so CheckPreconditions moves on to
// If-Unmodified-Since.
Cond CheckIfMatch(const Request& req) {
  std::string_view v = req.headers.Get("If-Match");
  if (TrimOws(v).empty()) return Cond::kNone;
  return ListHasStar(v) ? Cond::kTrue : Cond::kFalse;
}

// An absent or unreadable date, or an unknown modification time, gives kNone, and the request goes
// on as if the header were not there. Equal seconds count as unmodified.
Cond CheckIfUnmodifiedSince(const Request& req, FileTime modtime) {
  std::string_view v = req.headers.Get("If-Unmodified-Since");
  FileTime t;
  if (v.empty() || IsZeroTime(modtime) || !ParseHttpDate(v, &t)) return Cond::kNone;
  return TruncateToSecond(modtime) <= t ? Cond::kTrue : Cond::kFalse;
}

// The reverse of CheckIfMatch: "*" asks that nothing exist yet, so it gives kFalse. A list of tags
// gives kTrue, which also makes CheckPreconditions pass over If-Modified-Since.
Cond CheckIfNoneMatch(const Request& req) {
  std::string_view v = req.headers.Get("If-None-Match");
  if (TrimOws(v).empty()) return Cond::kNone;
  return ListHasStar(v) ? Cond::kFalse : Cond::kTrue;
}

// kFalse means not modified and leads to 304. A date later than the modification time counts as
// well, hence <= below.
Cond CheckIfModifiedSince(const Request& req, FileTime modtime) {
  if (!IsGetOrHead(req)) return Cond::kNone;
  std::string_view v = req.headers.Get("If-Modified-Since");
  FileTime t;
  if (v.empty() || IsZeroTime(modtime) || !ParseHttpDate(v, &t)) return Cond::kNone;
  return TruncateToSecond(modtime) <= t ? Cond::kFalse : Cond::kTrue;
}

// kNone and kTrue let the Range stand; kFalse sends the whole content. Unlike the date checks
// above, an unreadable date gives kFalse, since the client's partial copy cannot be shown to
// match.
Cond CheckIfRange(const Request& req, FileTime modtime) {
  std::string_view v = TrimOws(req.headers.Get("If-Range"));
  if (v.empty()) return Cond::kNone;
  // An entity tag can never match: we send none.
  if (v.front() == '"' || v.starts_with("W/")) return Cond::kFalse;
  FileTime t;
  if (IsZeroTime(modtime) || !ParseHttpDate(v, &t)) return Cond::kFalse;
  return TruncateToSecond(modtime) == t ? Cond::kTrue : Cond::kFalse;
}

void WriteNotModified(Response& resp) {
  resp.status = 304;
  // The caller may have set these before the call, and they describe a body that is not sent.
  resp.headers.Del("Content-Type");
  resp.headers.Del("Content-Length");
  resp.body.clear();
}

// Applies the preconditions. Returns true when the answer is complete; otherwise
// `*use_range` tells whether a Range header may be honoured.
bool CheckPreconditions(const Request& req, Response& resp, FileTime modtime, bool* use_range) {
  Cond c = CheckIfMatch(req);
  // Read only when If-Match is absent, so a matching "*" passes even with an old date beside it.
  if (c == Cond::kNone) c = CheckIfUnmodifiedSince(req, modtime);
  if (c == Cond::kFalse) {
    resp.status = 412;
    resp.body.clear();
    return true;
  }
  switch (CheckIfNoneMatch(req)) {
    case Cond::kFalse:
      // Only a read can be told to use its stored copy; any other method is refused with 412.
      if (IsGetOrHead(req)) {
        WriteNotModified(resp);
      } else {
        resp.status = 412;
        resp.body.clear();
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(req, modtime) == Cond::kFalse) {
        WriteNotModified(resp);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  *use_range = IsGetOrHead(req) && !req.headers.Get("Range").empty() &&
               CheckIfRange(req, modtime) != Cond::kFalse;
  // `*use_range` is set only on this path, so it says nothing after a true result.
  return false;
}

}  // namespace

// ---- Files ----

std::error_code ReadFile(const std::string& path, File* out) {
  *out = File{};
  // A NUL would silently cut the name the kernel sees.
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // O_NONBLOCK keeps a FIFO from blocking the open; it means nothing for regular files.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return LastError();
  // The check uses the open descriptor, not the path, so it describes the very file that is read
  // even if the path is replaced meanwhile.
  struct stat st;
  // The error is built before `fd` is closed on return, so close cannot change the errno it
  // carries.
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  // The size is a hint only: the file may grow or shrink while it is read.
  std::string content(static_cast<size_t>(st.st_size), '\0');
  // While used < content.size(), reads fill the presized string. After that each chunk is appended
  // and the two stay equal.
  size_t used = 0;
  while (true) {
    ssize_t n;
    if (used < content.size()) {
      n = ::read(fd.get(), content.data() + used, content.size() - used);
      if (n > 0) used += static_cast<size_t>(n);
    } else {
      char more[4096];
      // Also reached once the expected size has been read: only a read that returns 0 proves the
      // end.
      n = ::read(fd.get(), more, sizeof more);
      if (n > 0) {
        content.append(more, static_cast<size_t>(n));
        used = content.size();
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
  }
  // Cuts off the unused zero bytes when the file gave fewer than st_size.
  content.resize(used);
  out->content = std::move(content);
  // Keeps the fraction of a second as far as the clock's tick allows; comparisons drop it later.
  out->modtime = FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return {};
}

void WriteTextError(Response& resp, int status, std::string_view text) {
  resp.status = status;
  // A length set earlier would not fit the new body. Other headers stay, such as the Content-Range
  // of a 416.
  resp.headers.Del("Content-Length");
  resp.headers.Set("Content-Type", "text/plain; charset=utf-8");
  resp.headers.Set("X-Content-Type-Options", "nosniff");
  resp.body.assign(text);
  resp.body.push_back('\n');
}

void WriteFileError(Response& resp, std::error_code error) {
  // A path that runs through a plain file, as in "plain.txt/x", fails with ENOTDIR and is as
  // absent to the client as a missing name.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    WriteTextError(resp, 404, "404 page not found");
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    WriteTextError(resp, 403, "403 Forbidden");
  } else {
    WriteTextError(resp, 500, "500 Internal Server Error");
  }
}

namespace {

// A request for ".../index.html" is sent to its directory, so that a page has one URL.
bool RedirectIndexPage(const Request& req, Response& resp) {
  // The slash is part of the test, so "/xindex.html" is not caught.
  if (!req.path.ends_with("/index.html")) return false;
  // A relative target: for "/img/a/b/index.html" the client resolves it to "/img/a/b/".
  std::string location = "./";
  if (!req.raw_query.empty()) location += "?" + req.raw_query;
  resp.status = 301;
  resp.headers.Set("Location", location);
  resp.body.clear();
  return true;
}

}  // namespace

void ServeFile(const Request& req, Response& resp, const std::string& path) {
  if (RedirectIndexPage(req, resp)) return;
  File file;
  if (std::error_code err = ReadFile(path, &file)) {
    WriteFileError(resp, err);
    return;
  }
  ServeContent(req, resp, path, file.modtime, file.content);
}

void ServeFile(const Request& req, Response& resp, std::string_view name, const File& file) {
  if (RedirectIndexPage(req, resp)) return;
  ServeContent(req, resp, name, file.modtime, file.content);
}

void ServeContent(const Request& req, Response& resp, std::string_view name, FileTime modtime,
                  std::string_view content) {
  // Set before the preconditions run, so that 304 and 412 answers carry it too.
  if (!IsZeroTime(modtime)) resp.headers.Set("Last-Modified", FormatHttpDate(modtime));
  bool use_range = false;
  if (CheckPreconditions(req, resp, modtime, &use_range)) return;

  std::string ctype;
  if (resp.headers.Has("Content-Type")) {
    ctype = resp.headers.Get("Content-Type");
  } else {
    // The extension wins over the content: a .txt file with control bytes is still sent as text.
    ctype = TypeByExtension(name);
    if (ctype.empty()) ctype = DetectContentType(content);
    resp.headers.Set("Content-Type", ctype);
  }

  const int64_t size = static_cast<int64_t>(content.size());
  std::vector<ByteRange> ranges;
  if (use_range) {
    switch (ParseRanges(req.headers.Get("Range"), size, &ranges)) {
      case RangeOutcome::kNone:
        break;
      case RangeOutcome::kMalformed:
        resp.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        WriteTextError(resp, 416, "invalid range");
        return;
      case RangeOutcome::kNoOverlap:
        resp.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        WriteTextError(resp, 416, "invalid range: failed to overlap");
        return;
      case RangeOutcome::kRanges: {
        int64_t total = 0;
        // For size 10, 0-5 and 3-8 are six bytes each; 12 > 10 clears the list, and the last
        // branch below sends everything with 200.
        for (const ByteRange& r : ranges) total += r.length;
        if (total > size) ranges.clear();
        break;
      }
    }
  }

  std::string body;
  if (ranges.size() == 1) {
    resp.status = 206;
    resp.headers.Set("Content-Range", ContentRange(ranges[0], size));
    body.assign(content.substr(static_cast<size_t>(ranges[0].start),
                               static_cast<size_t>(ranges[0].length)));
  } else if (ranges.size() > 1) {
    resp.status = 206;
    std::string boundary = RandomBoundary();
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The CRLF before a later delimiter belongs to the delimiter, not to the bytes of the part
      // before it.
      body += i == 0 ? "--" : "\r\n--";
      body += boundary;
      body += "\r\nContent-Range: " + ContentRange(ranges[i], size) + "\r\n";
      // ctype still holds the content's own type; the response header turns to multipart only
      // after the loop.
      if (!ctype.empty()) body += "Content-Type: " + ctype + "\r\n";
      body += "\r\n";
      body += content.substr(static_cast<size_t>(ranges[i].start),
                             static_cast<size_t>(ranges[i].length));
    }
    body += "\r\n--" + boundary + "--\r\n";
    resp.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    resp.status = 200;
    body.assign(content);
  }
  resp.headers.Set("Accept-Ranges", "bytes");
  // Counted before HEAD clears the body, so HEAD reports the length GET would send.
  resp.headers.Set("Content-Length", std::to_string(body.size()));
  if (req.method == "HEAD") body.clear();
  resp.body = std::move(body);
}

// ---- Content types ----

std::string_view TypeByExtension(std::string_view name) {
  // Only the last path component counts, so the dots in "dir.jpg.d/file" make no extension.
  size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = base.substr(dot);
  for (const ExtensionType& e : kExtensionTypes) {
    if (EqualsIgnoreCase(e.ext, ext)) return e.type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view data) {
  // The first hit wins, so a new test must stand before any looser one that would take its input.
  // Empty data matches nothing and ends as kText.
  if (data.size() > 512) data = data.substr(0, 512);

  // Markup may follow leading white space.
  std::string_view markup = data;
  while (!markup.empty() && IsSniffWhitespace(markup.front())) markup.remove_prefix(1);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(markup, tag)) return kHtml;
  }
  if (MatchesAt(markup, "<?xml")) return "text/xml; charset=utf-8";
  // From here on tests use `data`, not `markup`: these signatures must start at byte 0.
  if (MatchesAt(data, "%PDF-")) return "application/pdf";
  if (MatchesAt(data, "%!PS-Adobe-")) return "application/postscript";

  // Must come before the control-byte scan: UTF-16 text in Latin letters is full of zero bytes and
  // would count as binary.
  if (MatchesAt(data, "\xfe\xff")) return "text/plain; charset=utf-16be";
  if (MatchesAt(data, "\xff\xfe")) return "text/plain; charset=utf-16le";
  if (MatchesAt(data, "\xef\xbb\xbf")) return kText;

  using namespace std::string_view_literals;
  struct Signature {
    std::string_view pattern;
    std::string_view mask;  // '?' marks a byte that may be anything
    std::string_view type;
  };
  // Patterns with a NUL need the sv suffix, as a plain literal would end at the first one. Some
  // are split in two because \x00 followed by 'A' or 'a' would read as one longer escape.
  static constexpr Signature kSignatures[] = {
      // Images.
      {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
      {"BM", {}, "image/bmp"},
      {"GIF87a", {}, "image/gif"},
      {"GIF89a", {}, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "xxxx????xxxxxx", "image/webp"},
      {"\x89PNG\x0d\x0a\x1a\x0a", {}, "image/png"},
      {"\xff\xd8\xff", {}, "image/jpeg"},
      // Audio and video.
      {"FORM\x00\x00\x00\x00"
       "AIFF"sv,
       "xxxx????xxxx", "audio/aiff"},
      {"ID3", {}, "audio/mpeg"},
      {"OggS\x00"sv, {}, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI "sv,
       "xxxx????xxxx", "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "xxxx????xxxx", "audio/wave"},
      // Fonts.
      {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
      {"OTTO", {}, "font/otf"},
      {"ttcf", {}, "font/collection"},
      {"wOFF", {}, "font/woff"},
      {"wOF2", {}, "font/woff2"},
      // Archives and code.
      {"\x1f\x8b\x08", {}, "application/x-gzip"},
      {"PK\x03\x04", {}, "application/zip"},
      {"Rar!\x1a\x07\x00"sv, {}, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
      {"\x00"
       "asm"sv,
       {},
       "application/wasm"},
  };
  for (const Signature& s : kSignatures) {
    if (MatchesAt(data, s.pattern, s.mask)) return s.type;
  }
  // This mark sits at byte 34, so it cannot be a table entry; the size test keeps the indexing in
  // range.
  if (data.size() >= 36 && data[34] == 'L' && data[35] == 'P') {
    return "application/vnd.ms-fontobject";
  }
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";

  for (char ch : data) {
    // Plain char may be signed: 0xc3 would then be -61, pass the <= 0x08 test and turn UTF-8 text
    // into binary.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return kBinary;
    }
  }
  return kText;
}

// ---- Dates ----

std::string FormatHttpDate(FileTime t) {
  using namespace std::chrono;
  // Floor, not truncation toward zero: half a second before the epoch must print as 23:59:59 on 31
  // December 1969.
  sys_seconds s = floor<seconds>(t);
  sys_days day = floor<days>(s);
  year_month_day ymd{day};
  weekday wd{day};
  hh_mm_ss hms{s - day};
  char buf[64];
  // The name tables hold string literals, so data() is NUL-terminated as %s requires, and the
  // names stay English in any locale.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kShortDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

namespace {

// "<day>, DD<sep>Mon<sep><year> HH:MM:SS GMT": IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
// GMT": short day names, " ", a four-digit year) and RFC 850 ("Sunday, 06-Nov-94 08:49:37
// GMT": long day names, "-", a two-digit year for 1969 to 2068) differ only in these.
template <size_t N>
bool ParseGmtForm(std::string_view text, const std::array<std::string_view, N>& days,
                  std::string_view sep, size_t year_digits, FileTime* out) {
  DateScanner sc(text);
  // The weekday is read but not compared with the date, so a wrong but well-spelled name is
  // accepted.
  sc.Name(days);
  sc.Literal(", ");
  int day = sc.Digits(2);
  sc.Literal(sep);
  int month = sc.Name(kMonths);
  sc.Literal(sep);
  int year = sc.Digits(year_digits);
  sc.Literal(" ");
  int h, m, s;
  sc.Time(&h, &m, &s);
  sc.Literal(" GMT");
  if (!sc.ok() || !sc.done()) return false;
  // 94 becomes 1994 and 24 becomes 2024.
  if (year_digits == 2) year += year >= 69 ? 1900 : 2000;
  return MakeTime(year, month + 1, day, h, m, s, out);
}

}  // namespace

bool ParseHttpDate(std::string_view text, FileTime* out) {
  text = TrimOws(text);
  // A text reads in one form at most: the first form that reads it decides.
  if (ParseGmtForm(text, kShortDays, " ", 4, out)) return true;
  if (ParseGmtForm(text, kLongDays, "-", 2, out)) return true;
  // asctime: Sun Nov  6 08:49:37 1994
  DateScanner sc(text);
  sc.Name(kShortDays);
  sc.Literal(" ");
  int month = sc.Name(kMonths);
  sc.Literal(" ");
  int day;
  // Index 8 is where the day starts: "Sun Nov  6" has a space there, "Sun Nov 16" a '1'. A single
  // digit without the padding space fails in Digits(2).
  if (text.size() > 8 && text[8] == ' ') {
    sc.Literal(" ");
    day = sc.Digits(1);
  } else {
    day = sc.Digits(2);
  }
  sc.Literal(" ");
  int h, m, s;
  sc.Time(&h, &m, &s);
  sc.Literal(" ");
  int year = sc.Digits(4);
  // The order of the && terms keeps MakeTime from seeing the -1 of a failed read.
  return sc.ok() && sc.done() && MakeTime(year, month + 1, day, h, m, s, out);
}

}  // namespace att::http
