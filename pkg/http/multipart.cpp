/*
 * Splits a multipart/form-data body into its parts, one per call. Open takes the boundary out of
 * the Content-Type and checks it; the first NextPart skips to the first delimiter line, and later
 * calls go on from pos_, where the last delimiter left the start of the next header section.
 * NextPart gives a part, an error, or neither once the closing delimiter has been seen. An error
 * is kept in error_ and returned again by later calls. ParseMediaType serves both Content-Type and
 * Content-Disposition values.
 */
#include "pkg/http/multipart.h"

#include <utility>

namespace att::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// A token in MIME parameters (RFC 2045): no spaces, controls or tspecials.
bool IsMimeTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x7f up fail too, so a raw UTF-8 value has to be quoted. The characters '*', '%'
  // and the apostrophe pass, as unquoted extended values need.
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A header field name (RFC 9110 tchar).
bool IsFieldNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

void SkipSpace(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

std::string_view TakeToken(std::string_view s, size_t* i) {
  size_t start = *i;
  while (*i < s.size() && IsMimeTokenChar(s[*i])) ++*i;
  return s.substr(start, *i - start);
}

// A quoted string starting at s[*i] == '"'. A backslash escapes only '"' and '\': clients
// that send Windows paths unescaped ("C:\dir\a.jpg") keep their backslashes.
bool TakeQuoted(std::string_view s, size_t* i, std::string* out) {
  ++*i;
  while (*i < s.size()) {
    char c = s[*i];
    if (c == '"') {
      ++*i;
      return true;
    }
    if (c == '\\' && *i + 1 < s.size() && (s[*i + 1] == '"' || s[*i + 1] == '\\')) {
      out->push_back(s[*i + 1]);
      *i += 2;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    out->push_back(c);
    ++*i;
  }
  return false;  // no closing quote
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RFC 8187 ext-value: charset'language'percent-encoded. Returns false for a charset we
// cannot read or bad encoding; the parameter is then ignored rather than guessed at.
bool DecodeExtValue(std::string_view v, std::string* out) {
  // In utf-8''a%20b the quotes are at 5 and 6, so decoding starts at 7 and gives "a b", with %20
  // as 2 * 16 + 0 = 32. The language between the quotes is not read.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = Lower(v.substr(0, q1));
  bool latin1 = charset == "iso-8859-1";
  if (charset != "utf-8" && charset != "us-ascii" && !latin1) return false;
  std::string bytes;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] == '%') {
      if (i + 2 >= v.size()) return false;
      int hi = HexValue(v[i + 1]), lo = HexValue(v[i + 2]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(v[i]);
    }
  }
  if (!latin1) {
    *out = std::move(bytes);
    return true;
  }
  // ISO-8859-1 byte values equal their code points, so those from 0x80 up become two UTF-8 bytes:
  // 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
  out->clear();
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out->push_back(c);
    } else {
      out->push_back(static_cast<char>(0xc0 | (u >> 6)));
      out->push_back(static_cast<char>(0x80 | (u & 0x3f)));
    }
  }
  return true;
}

std::string BaseName(std::string_view path) {
  // Both separators count, whatever system the sender uses: "C:\dir\a.jpg" gives "a.jpg". A path
  // that ends in a separator gives an empty name.
  size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// What follows a "--boundary" seen at some offset.
enum class Delimiter { kNone, kPart, kClose, kTruncated };

}  // namespace

// Reads a type, then its ";name=value" list. The "/subtype" is optional, which lets "form-data"
// through for Content-Disposition. Type and parameter names are lowercased, values keep their
// case. On false, *type and *params may already hold part of the result.
bool ParseMediaType(std::string_view value, std::string* type,
                    std::vector<std::pair<std::string, std::string>>* params) {
  params->clear();
  size_t i = 0;
  SkipSpace(value, &i);
  std::string_view main = TakeToken(value, &i);
  if (main.empty()) return false;
  std::string t(main);
  if (i < value.size() && value[i] == '/') {
    ++i;
    std::string_view sub = TakeToken(value, &i);
    if (sub.empty()) return false;
    t += "/";
    t += sub;
  }
  *type = Lower(t);

  // Kept apart until the whole list is read, so that the extended value wins in either order:
  // filename="a.txt"; filename*=utf-8''b.txt gives filename "b.txt".
  std::vector<std::pair<std::string, std::string>> extended;  // "name*" values, decoded
  while (true) {
    SkipSpace(value, &i);
    if (i == value.size()) break;
    if (value[i] != ';') return false;
    ++i;
    SkipSpace(value, &i);
    if (i == value.size()) break;  // a trailing ';' is common and harmless
    std::string name = Lower(TakeToken(value, &i));
    if (name.empty() || i == value.size() || value[i] != '=') return false;
    ++i;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      if (!TakeQuoted(value, &i, &v)) return false;
    } else {
      std::string_view tok = TakeToken(value, &i);
      if (tok.empty()) return false;
      v = tok;
    }
    // A name may appear once plain and once with '*', but a repeat within the same list fails the
    // parse, so callers need not choose between duplicates.
    auto& list = name.ends_with('*') ? extended : *params;
    for (const auto& p : list) {
      if (p.first == name) return false;
    }
    list.emplace_back(std::move(name), std::move(v));
  }
  for (auto& [name, v] : extended) {
    std::string decoded;
    // A value that fails to decode leaves the plain parameter, if there is one, in force.
    if (!DecodeExtValue(v, &decoded)) continue;
    std::string plain = name.substr(0, name.size() - 1);
    bool replaced = false;
    for (auto& p : *params) {
      if (p.first == plain) {
        p.second = decoded;
        replaced = true;
      }
    }
    if (!replaced) params->emplace_back(std::move(plain), std::move(decoded));
  }
  return true;
}

Result<MultipartReader> MultipartReader::Open(std::string_view content_type, std::string_view body,
                                              MultipartLimits limits) {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  if (!ParseMediaType(content_type, &type, &params)) {
    return {std::nullopt, Error("multipart: malformed Content-Type")};
  }
  if (type != "multipart/form-data") {
    return {std::nullopt, Error("multipart: Content-Type is not multipart/form-data")};
  }
  const std::string* boundary = nullptr;
  for (const auto& p : params) {
    if (p.first == "boundary") boundary = &p.second;
  }
  if (boundary == nullptr || boundary->empty()) {
    return {std::nullopt, Error("multipart: no boundary in Content-Type")};
  }
  // back() needs the empty check above. A space may stand inside a boundary but not at its end,
  // where it would look like the padding that Classify skips.
  bool valid = boundary->size() <= 70 && boundary->back() != ' ';
  for (char c : *boundary) valid = valid && IsBoundaryChar(c);
  if (!valid) return {std::nullopt, Error("multipart: invalid boundary")};
  return {MultipartReader(*boundary, body, limits), std::nullopt};
}

MultipartReader::MultipartReader(std::string boundary, std::string_view body,
                                 MultipartLimits limits)
    : boundary_("--" + boundary), body_(body), limits_(limits) {}

Result<MultipartPart> MultipartReader::Fail(std::string text) {
  error_ = Error(std::move(text));
  return {std::nullopt, error_};
}

namespace {

// Classifies the "--boundary" at `at` (known to be there). For a part delimiter `*next`
// is where its header section begins.
Delimiter Classify(std::string_view body, size_t at, size_t dash_boundary_size, size_t* next) {
  // The order of the tests matters: two dashes first, then optional spaces and tabs, then CRLF. If
  // the body ends before that is settled, the answer is kTruncated. Other text means a longer word
  // that merely starts like the boundary: with boundary "b", "--bc" gives kNone. *next is written
  // for kPart alone.
  size_t i = at + dash_boundary_size;
  std::string_view rest = body.substr(i);
  if (rest.starts_with("--")) return Delimiter::kClose;
  if (rest.empty() || rest == "-") return Delimiter::kTruncated;
  SkipSpace(body, &i);
  if (i == body.size()) return Delimiter::kTruncated;
  if (body[i] == '\r') {
    if (i + 1 == body.size()) return Delimiter::kTruncated;
    if (body[i + 1] == '\n') {
      *next = i + 2;
      return Delimiter::kPart;
    }
  }
  return Delimiter::kNone;
}

}  // namespace

// On success either pos_ is at the first part's header section or finished_ is set, so a body with
// just the closing delimiter is a form with no parts.
Err MultipartReader::SkipPreamble() {
  const std::string_view dash = boundary_;
  size_t from = 0;
  while (true) {
    size_t at = body_.find(dash, from);
    if (at == std::string_view::npos) return Error("multipart: no boundary found in body");
    // A delimiter must open the body or follow a CRLF; elsewhere it is preamble text. The at >= 2
    // test keeps at - 2 from wrapping around.
    if (at == 0 || (at >= 2 && body_.substr(at - 2, 2) == kCrlf)) {
      switch (Classify(body_, at, dash.size(), &pos_)) {
        case Delimiter::kClose:
          finished_ = true;
          return std::nullopt;
        case Delimiter::kPart:
          return std::nullopt;
        case Delimiter::kTruncated:
          return Error("multipart: unexpected end of body");
        case Delimiter::kNone:
          break;
      }
    }
    from = at + 1;
  }
}

Result<MultipartPart> MultipartReader::NextPart() {
  if (error_) return {std::nullopt, error_};
  if (finished_) return {};
  const std::string_view dash = boundary_;

  if (!started_) {
    started_ = true;
    if (Err err = SkipPreamble()) return Fail(err->message());
    if (finished_) return {};
  }

  // Tested once another part is known to follow, so exactly max_parts parts are accepted: the
  // closing delimiter after the last one sets finished_, and the next call returns before it gets
  // here.
  if (parts_ == limits_.max_parts) return Fail("multipart: too many parts");
  MultipartPart part;
  // pos_ stays at the start of the header section while i moves from line to line, so the size
  // checks below cover the whole section, line ends and blank line included.
  size_t i = pos_;
  size_t fields = 0;
  while (true) {
    size_t eol = body_.find(kCrlf, i);
    if (eol == std::string_view::npos) {
      if (body_.size() - pos_ > limits_.max_header_bytes) {
        return Fail("multipart: part header section too large");
      }
      return Fail("multipart: unexpected end of body in part headers");
    }
    if (eol + 2 - pos_ > limits_.max_header_bytes) {
      return Fail("multipart: part header section too large");
    }
    std::string_view line = body_.substr(i, eol - i);
    i = eol + 2;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      return Fail("multipart: folded part header lines are not supported");
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("multipart: malformed part header line");
    }
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!IsFieldNameChar(c)) return Fail("multipart: malformed part header name");
    }
    std::string_view value = line.substr(colon + 1);
    size_t a = 0;
    SkipSpace(value, &a);
    value.remove_prefix(a);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Lines are split at CRLF, so a lone CR or LF can still be inside a value; it is refused here
    // along with the other control characters except tab.
    for (char c : value) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) {
        return Fail("multipart: control character in part header value");
      }
    }
    if (++fields > limits_.max_header_fields) {
      return Fail("multipart: too many part header fields");
    }
    part.headers.Add(name, value);
  }
  const size_t content_start = i;

  // When this header is absent or empty the part is still returned, with its name and filename
  // left as constructed.
  if (std::string_view cd = part.headers.Get("Content-Disposition"); !cd.empty()) {
    std::string disposition;
    std::vector<std::pair<std::string, std::string>> params;
    if (!ParseMediaType(cd, &disposition, &params)) {
      return Fail("multipart: malformed Content-Disposition");
    }
    for (const auto& [key, v] : params) {
      if (key == "name" && disposition == "form-data") part.name = v;
      // ParseMediaType has already merged a decoded "filename*" into "filename". has_filename
      // records that the parameter was there even if the name is empty.
      if (key == "filename") {
        part.filename = BaseName(v);
        part.has_filename = true;
      }
    }
  }

  // The content runs up to the CRLF that starts the next delimiter line. That CRLF may be
  // the one that ended the header section, when the content is empty.
  const std::string needle = "\r\n" + boundary_;
  // Starts at the blank line's CRLF. With boundary "b" and body "--b\r\n\r\n--b--", content_start
  // is 7 and the needle is found at 5, so the at > content_start test below gives empty content
  // where the subtraction would wrap.
  size_t from = content_start - 2;
  while (true) {
    size_t at = body_.find(needle, from);
    if (at == std::string_view::npos) return Fail("multipart: unexpected end of body");
    size_t next = 0;
    Delimiter d = Classify(body_, at + 2, dash.size(), &next);
    if (d == Delimiter::kTruncated) return Fail("multipart: unexpected end of body");
    // Text such as "\r\n--bc" with boundary "b" belongs to the content, so the search goes on past
    // it.
    if (d == Delimiter::kNone) {
      from = at + 1;
      continue;
    }
    part.content =
        at > content_start ? body_.substr(content_start, at - content_start) : std::string_view();
    if (d == Delimiter::kClose) {
      finished_ = true;
    } else {
      pos_ = next;
    }
    break;
  }
  ++parts_;
  return {std::move(part), std::nullopt};
}

}  // namespace att::http
