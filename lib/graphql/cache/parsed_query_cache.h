// Parsed and validated query documents by their exact text, so that a query seen
// before is neither parsed nor validated again.
//
// The cache is bounded by entries and by bytes: an entry counts its key and the memory of
// its document (Document::MemoryBytes, plus the line table the document builds for error
// locations, 4 bytes a line). A document whose entry would count more than
// kMaxEntryBytes is returned but not kept: a few huge texts (mostly comments, or tens of
// thousands of aliases) cannot push out every ordinary query or hold memory beyond the
// bound.
#ifndef GRAPHQL_CACHE_PARSED_QUERY_CACHE_H_
#define GRAPHQL_CACHE_PARSED_QUERY_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/cache/lru_cache.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/error.h"
#include "lib/graphql/language/source.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::cache {

class ParsedQueryCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;
  // The bytes all entries may count together.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;
  // The most one entry may count to be kept.
  static constexpr std::size_t kMaxEntryBytes = std::size_t{8} << 20;

  explicit ParsedQueryCache(std::size_t capacity = kDefaultCapacity,
                            std::size_t max_bytes = kDefaultMaxBytes,
                            std::size_t max_entry_bytes = kMaxEntryBytes)
      : cache_(capacity, max_bytes), max_entry_bytes_(max_entry_bytes) {}

  // The cached document for exactly this text, refreshing its recency.
  ast::DocumentPtr Get(const std::string& query) {
    ast::DocumentPtr doc = cache_.Get(query).value_or(nullptr);
    (doc ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
    return doc;
  }
  // The cached document for exactly this text, if any, without counting a hit or a miss:
  // for looking ahead at a request that a later Get or GetOrParse will count.
  ast::DocumentPtr Peek(const std::string& query) { return cache_.Get(query).value_or(nullptr); }
  // Counts the hit of a request answered from what a Peek found, where no Get follows.
  void CountHit() { hits_.fetch_add(1, std::memory_order_relaxed); }
  // Stores a document that passed validation, unless its entry would count more than
  // max_entry_bytes(); returns whether it was stored.
  bool Put(std::string query, ast::DocumentPtr document);
  // What the entry of `document` under `query` counts.
  static std::size_t EntryBytes(const std::string& query, const ast::Document& document);

  // The document for `query`: from the cache, or parsed (an empty text parses to a
  // document without operations), checked to hold an operation, validated against
  // `schema`, and then cached. On failure nothing is cached and the errors are
  // returned: the parser's one error with the code kParseFailedCode, or with the code
  // kValidationFailedCode "no operation provided" or every validation error (error.h).
  // The response writes them as they are.
  // `cached`, when given, is set to whether the returned document is in the cache (false
  // for one too large to keep).
  std::expected<ast::DocumentPtr, std::vector<Error>> GetOrParse(const schema::Schema& schema,
                                                                 const std::string& query,
                                                                 bool* cached = nullptr);

  std::size_t size() const { return cache_.Size(); }
  std::size_t capacity() const { return cache_.Capacity(); }
  // The bytes the entries count now, and the bounds.
  std::size_t bytes() const { return cache_.Bytes(); }
  std::size_t max_bytes() const { return cache_.MaxBytes(); }
  std::size_t max_entry_bytes() const { return max_entry_bytes_; }
  // Lookups that found a document, and lookups that did not.
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  LruCache<std::string, ast::DocumentPtr> cache_;
  const std::size_t max_entry_bytes_;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace graphql::cache

#endif  // GRAPHQL_CACHE_PARSED_QUERY_CACHE_H_
