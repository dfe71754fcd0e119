#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pkg/database/database.h"
#include "pkg/database/internal.h"
#include "pkg/log/log.h"

namespace att::database {
namespace {

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or 0 when the
// byte there starts no valid sequence.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  char32_t c;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  *cp = c;
  return len;
}

// Double-quoted with backslash escapes: quotes, backslashes, control characters (C0, DEL,
// C1, line and paragraph separators) and bytes that are not UTF-8. Everything else,
// including non-ASCII letters, stays as it is so that names remain readable.
void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      fmt::format_to(std::back_inserter(*out), "\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\a':
        out->append("\\a");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\v':
        out->append("\\v");
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          fmt::format_to(std::back_inserter(*out), "\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          fmt::format_to(std::back_inserter(*out), "\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out->append(s.substr(i, len));
        }
    }
    i += len;
  }
  out->push_back('"');
}

void AppendArg(std::string* out, const Arg& arg) {
  struct Visitor {
    std::string* out;
    void operator()(std::monostate) const { out->append("NULL"); }
    void operator()(const std::string& s) const { AppendQuoted(out, s); }
    void operator()(int64_t i) const { fmt::format_to(std::back_inserter(*out), "{}", i); }
    void operator()(double d) const { fmt::format_to(std::back_inserter(*out), "{:.6f}", d); }
    void operator()(bool b) const { out->append(b ? "true" : "false"); }
  };
  std::visit(Visitor{out}, arg);
}

}  // namespace

std::string internal::Quote(std::string_view s) {
  std::string out;
  AppendQuoted(&out, s);
  return out;
}

std::string FormatSQL(std::string_view query, std::span<const Arg> args) {
  std::string out;
  out.reserve(query.size() + 16 * args.size());
  size_t position = 0;  // index of the argument that follows the current piece
  while (true) {
    size_t mark = query.find('?');
    out.append(query.substr(0, mark));
    if (position < args.size()) AppendArg(&out, args[position]);
    ++position;
    if (mark == std::string_view::npos) break;
    query.remove_prefix(mark + 1);
  }
  return out;
}

void LogSQLArgs(std::string_view query, std::span<const Arg> args) {
  att::log::Print(FormatSQL(query, args));
}

}  // namespace att::database
