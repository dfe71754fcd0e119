#include <fmt/format.h>

#include <string>
#include <string_view>

#include "lib/graphql/text/escape.h"
#include "pkg/database/database.h"
#include "pkg/database/internal.h"
#include "pkg/log/log.h"

namespace att::database {
namespace {

// Double-quoted with backslash escapes: quotes, backslashes, control characters (C0, DEL,
// C1, line and paragraph separators) and bytes that are not UTF-8. Everything else,
// including non-ASCII letters, stays as it is so that names remain readable.
void AppendQuoted(std::string* out, std::string_view s) {
  text::AppendQuoted(*out, s, [](char32_t cp) {
    return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F) && cp != 0x2028 && cp != 0x2029;
  });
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
