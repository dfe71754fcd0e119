/*
 * Turns a query text into a validated document, repeating the work only when the text is not
 * cached. GetOrParse looks up, parses, validates and then stores through Put, which sizes the
 * entry and leaves eviction to LruCache. No lock spans these steps, so two threads that miss on
 * one text may both parse it, and the later Put replaces the earlier document.
 */
#include "lib/graphql/cache/parsed_query_cache.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/validate.h"

namespace graphql::cache {

std::size_t ParsedQueryCache::EntryBytes(const std::string& query, const ast::Document& document) {
  // Error locations make the document build a table of its line starts; a text of short
  // lines (comments) makes that table larger than the text, so it is counted from the start.
  std::string_view text = document.source().text();
  // A CRLF pair counts as two breaks: "a\r\nb" gives (2 + 1) * 4 = 12 bytes.
  std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                std::count(text.begin(), text.end(), '\r'));
  return query.size() + document.MemoryBytes() + (breaks + 1) * sizeof(uint32_t);
}

bool ParsedQueryCache::Put(std::string query, ast::DocumentPtr document) {
  // Sized before the moves below give both arguments away.
  std::size_t bytes = EntryBytes(query, *document);
  if (bytes > max_entry_bytes_) return false;
  return cache_.Put(std::move(query), std::move(document), bytes);
}

std::expected<ast::DocumentPtr, std::vector<Error>> ParsedQueryCache::GetOrParse(
    const schema::Schema& schema, const std::string& query, bool* cached) {
  if (cached != nullptr) *cached = false;
  // The key is the text alone, so a hit is valid only for the schema it was validated against.
  if (ast::DocumentPtr found = Get(query)) {
    if (cached != nullptr) *cached = true;
    return found;
  }
  ParseOptions options;
  options.allow_empty_document = true;
  auto parsed = Parse(query, std::string(Source::kDefaultName), options);
  if (!parsed) {
    parsed.error().WithCode(kParseFailedCode);
    return std::unexpected(std::vector<Error>{std::move(parsed.error())});
  }
  ast::DocumentPtr document = std::move(*parsed);
  if (document->operations().empty()) {
    Error error("no operation provided");
    error.WithCode(kValidationFailedCode);
    return std::unexpected(std::vector<Error>{std::move(error)});
  }
  std::vector<Error> errors = validation::Validate(schema, *document);
  if (!errors.empty()) {
    for (Error& e : errors) e.WithCode(kValidationFailedCode);
    return std::unexpected(std::move(errors));
  }
  bool stored = Put(query, document);
  if (cached != nullptr) *cached = stored;
  return document;
}

}  // namespace graphql::cache
