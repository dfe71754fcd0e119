// A GraphQL source text and the mapping from byte offsets to line/column positions.
//
// Every AST node records byte offsets into its document's source; line and column are
// computed on demand (error paths only), so the hot paths never pay for them.
//
// Positions count the way the reference JavaScript implementation (graphql-js 16) counts
// them, so that our error locations compare equal to its ones:
//   - lines and columns start at 1;
//   - a line ends at "\r\n", "\n" or "\r" (each counted once);
//   - a column counts UTF-16 code units from the start of the line: one for a code point
//     below U+10000, two for one above (so an emoji advances the column by 2). A byte that
//     is not part of valid UTF-8 counts as one unit.
#ifndef GRAPHQL_LANGUAGE_SOURCE_H_
#define GRAPHQL_LANGUAGE_SOURCE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphql {

// A 1-based line and column (see the header comment for how columns count).
struct SourceLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const SourceLocation&) const = default;
};

// Owns the text of one source and its name. Immutable once built; safe to share across
// threads. The text never moves, so string_views into text() stay valid for the Source's
// lifetime. The line table is built on the first LocationOf: most sources (every
// request that parses and validates) never need one.
class Source {
 public:
  // The name the reference implementation gives a request's query text.
  static constexpr std::string_view kDefaultName = "GraphQL request";

  explicit Source(std::string text, std::string name = std::string(kDefaultName))
      : text_(std::move(text)), name_(std::move(name)) {}
  // The same, moving each string once (the parser's path: a short name's move is a copy).
  struct Adopt {};
  Source(Adopt, std::string&& text, std::string&& name)
      : text_(std::move(text)), name_(std::move(name)) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::string_view text() const { return text_; }
  const std::string& name() const { return name_; }

  // The position of a byte offset in text() (offset may equal text().size()).
  SourceLocation LocationOf(uint32_t offset) const;

 private:
  void BuildLineTable() const;

  std::string text_;
  std::string name_;
  mutable std::once_flag lines_once_;
  mutable std::vector<uint32_t> line_starts_;  // byte offset of the first byte of each line
};

// The line/column of `offset` within `text`, counted as described above. For one-off use;
// Source::LocationOf uses a line table built once.
SourceLocation LocationInText(std::string_view text, uint32_t offset);

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_SOURCE_H_
