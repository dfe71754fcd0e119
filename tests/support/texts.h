// Text helpers for tests: comparing statement texts and log lines by their words, counting
// and replacing pieces of a text, building long inputs, and quoting a word for /bin/sh.
//
//   EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kLoginStatement)));
//   EXPECT_EQ(CountOf(log, "stack trace"), 1u);
#ifndef ATT_TESTS_SUPPORT_TEXTS_H_
#define ATT_TESTS_SUPPORT_TEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace att::e2e {

// Runs of white space collapsed to one blank, leading and trailing white space dropped:
// a multi-line statement compares equal to its one-line form.
std::string Collapse(std::string_view s);

// The text with every "?" left out.
std::string WithoutPlaceholders(std::string_view s);

// The log line of a statement run without arguments (its placeholders left out), collapsed.
std::string Logged(std::string_view statement);

// The line that names a failed statement ("Executing query: " and its text), collapsed.
std::string Executing(std::string_view statement);

// Occurrences of `needle` in `text` that do not overlap; 0 for an empty needle.
size_t CountOf(std::string_view text, std::string_view needle);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; a
// replacement is never searched again.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// `s` written `n` times.
std::string Repeat(std::string_view s, size_t n);

// `s` as one word for /bin/sh: in single quotes, each quote inside written as '\''.
std::string ShellQuote(std::string_view s);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_TEXTS_H_
