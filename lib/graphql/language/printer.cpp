/*
 * Turns AST values, type references and plain strings into GraphQL text by appending to a caller's
 * string, so nested pieces build up in one buffer. Values and types are walked recursively; the
 * Print functions start an empty string, run the matching append and return it. String values end
 * in AppendString, which escapes byte by byte, or in PrintBlockString, which first escapes the
 * text and then decides where line breaks go around it.
 */
#include "lib/graphql/language/printer.h"

#include <fmt/format.h>

#include <vector>

namespace graphql {
namespace {

// Recurses with the same `block_strings` flag, so the choice reaches strings nested in lists and
// objects. Numbers are copied as their source text, never converted: `-1.5e10` stays `-1.5e10`. A
// kind with no case appends nothing.
void AppendValueImpl(std::string& out, const ast::Value& value, bool block_strings) {
  using ast::Kind;
  switch (value.kind) {
    case Kind::kVariable:
      out += '$';
      out += static_cast<const ast::Variable&>(value).name.value;
      return;
    case Kind::kIntValue:
      out += static_cast<const ast::IntValue&>(value).text;
      return;
    case Kind::kFloatValue:
      out += static_cast<const ast::FloatValue&>(value).text;
      return;
    case Kind::kStringValue: {
      const auto& s = static_cast<const ast::StringValue&>(value);
      // Both must hold: a string written with ordinary quotes stays quoted even when block strings
      // are allowed.
      if (s.block && block_strings) {
        out += PrintBlockString(s.value);
      } else {
        AppendString(out, s.value);
      }
      return;
    }
    case Kind::kBooleanValue:
      out += static_cast<const ast::BooleanValue&>(value).value ? "true" : "false";
      return;
    case Kind::kNullValue:
      out += "null";
      return;
    case Kind::kEnumValue:
      out += static_cast<const ast::EnumValue&>(value).value;
      return;
    case Kind::kListValue: {
      out += '[';
      // The separator goes before each item but the first, so an empty list gives `[]` with no
      // stray comma.
      bool first = true;
      for (const ast::Value* item : static_cast<const ast::ListValue&>(value).values) {
        if (!first) out += ", ";
        first = false;
        AppendValueImpl(out, *item, block_strings);
      }
      out += ']';
      return;
    }
    case Kind::kObjectValue: {
      out += '{';
      bool first = true;
      for (const ast::ObjectField& field : static_cast<const ast::ObjectValue&>(value).fields) {
        if (!first) out += ", ";
        first = false;
        out += field.name.value;
        out += ": ";
        AppendValueImpl(out, *field.value, block_strings);
      }
      out += '}';
      return;
    }
    default:
      return;
  }
}

}  // namespace

void AppendValue(std::string& out, const ast::Value& value) { AppendValueImpl(out, value, true); }

std::string PrintValue(const ast::Value& value) {
  std::string out;
  AppendValueImpl(out, value, true);
  return out;
}

std::string PrintValueAsLiteral(const ast::Value& value) {
  std::string out;
  AppendValueImpl(out, value, false);
  return out;
}

// Wrappers recurse first to their inner type, then close. `[String!]!` runs non-null, list,
// non-null, named: `[`, `String`, `!`, `]`, `!`.
void AppendType(std::string& out, const ast::Type& type) {
  switch (type.kind) {
    case ast::Kind::kNamedType:
      out += static_cast<const ast::NamedType&>(type).name.value;
      return;
    case ast::Kind::kListType:
      out += '[';
      AppendType(out, *static_cast<const ast::ListType&>(type).type);
      out += ']';
      return;
    case ast::Kind::kNonNullType:
      AppendType(out, *static_cast<const ast::NonNullType&>(type).type);
      out += '!';
      return;
    default:
      return;
  }
}

std::string PrintType(const ast::Type& type) {
  std::string out;
  AppendType(out, type);
  return out;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed `char` UTF-8 bytes from 0x80 up would be negative and pass
    // the `< 0x20` test below.
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        // `continue` moves the outer loop on to the next byte; the `break` in the default case
        // only leaves the switch, towards the range checks.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{:04X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are escaped too.
      fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
      // After lead byte 0xC2 the second byte equals the code point (C2 85 is U+0085), so it is
      // printed directly and skipped here.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string PrintString(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

std::string PrintBlockString(std::string_view text) {
  // Laid out as the reference printer does, so printed descriptions compare equal.
  std::string escaped;
  for (size_t i = 0; i < text.size(); ++i) {
    // `compare` shortens its range at the end of the text, so one or two last quotes never match.
    // Four quotes become `\"""` and a lone `"`.
    if (text.compare(i, 3, "\"\"\"") == 0) {
      escaped += "\\\"\"\"";
      i += 2;
    } else {
      escaped += text[i];
    }
  }
  std::vector<std::string_view> lines;
  std::string_view view = escaped;
  size_t start = 0;
  for (size_t i = 0; i <= view.size(); ++i) {
    // The end of the text closes the last line too, so empty text still counts as one line.
    if (i == view.size() || view[i] == '\n' || view[i] == '\r') {
      lines.push_back(view.substr(start, i - start));
      if (i < view.size() && view[i] == '\r' && i + 1 < view.size() && view[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  auto is_white = [](char c) { return c == ' ' || c == '\t'; };
  const bool is_single_line = lines.size() == 1;
  // Stays true when every later line is empty or indented, as in `a\n  b`. Block string parsing
  // leaves the first line out of the common indent, so `a` needs its own line or `b` would lose
  // its spaces.
  bool force_leading_newline = lines.size() > 1;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty() && !is_white(lines[i][0])) force_leading_newline = false;
  }
  const bool has_trailing_triple_quotes = view.ends_with("\\\"\"\"");
  const bool has_trailing_quote = text.ends_with('"') && !has_trailing_triple_quotes;
  const bool has_trailing_slash = text.ends_with('\\');
  // A final `"` would run into the closing quotes, and a final backslash would turn them into an
  // escaped `\"""`.
  const bool force_trailing_newline = has_trailing_quote || has_trailing_slash;
  size_t utf16_length = 0;
  for (unsigned char c : text) {
    // Continuation bytes count nothing and four-byte leads count twice, so 36 emoji measure 72 and
    // pass the limit of 70.
    if ((c & 0xC0) != 0x80) ++utf16_length;
    if (c >= 0xF0) ++utf16_length;
  }
  const bool print_as_multiple_lines = !is_single_line || utf16_length > 70 ||
                                       force_trailing_newline || force_leading_newline ||
                                       has_trailing_triple_quotes;
  // On a line of its own, the leading space of ` indented` would be stripped as common indent when
  // parsed.
  const bool skip_leading_newline = is_single_line && !text.empty() && is_white(text[0]);
  std::string out = "\"\"\"";
  if ((print_as_multiple_lines && !skip_leading_newline) || force_leading_newline) out += '\n';
  out += escaped;
  if (print_as_multiple_lines || force_trailing_newline) out += '\n';
  out += "\"\"\"";
  return out;
}

}  // namespace graphql
