/*
 * Plain left-to-right scans that build or measure strings, with no state kept between calls. The
 * two log-line builders pass their result through Collapse, so line breaks and indentation in a
 * statement do not affect a comparison.
 */
#include "tests/support/texts.h"

#include <cctype>

namespace att::e2e {

std::string Collapse(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    // The cast matters because std::isspace is undefined for a negative char, such as a UTF-8 byte
    // where char is signed.
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A blank is written only once a later word arrives, which drops trailing white space.
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string WithoutPlaceholders(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '?') out.push_back(c);
  }
  return out;
}

// Placeholders go first: "a ? b" becomes "a  b", and Collapse then closes the gap.
std::string Logged(std::string_view statement) { return Collapse(WithoutPlaceholders(statement)); }

std::string Executing(std::string_view statement) {
  return Collapse("Executing query: " + std::string(statement));
}

size_t CountOf(std::string_view text, std::string_view needle) {
  // An empty needle matches without advancing, so the loop would never end.
  if (needle.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace att::e2e
