// Parsed and validated query documents by their exact text, so that a query seen
// before is neither parsed nor validated again.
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
#include "lib/graphql/language/source.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::cache {

// Why a query text could not be used. Parse errors carry the parser's message and one
// location; validation errors carry the validator's (or "no operation provided").
struct QueryError {
  enum class Kind { kParse, kValidation };
  Kind kind = Kind::kValidation;
  std::string message;
  std::vector<SourceLocation> locations;
  std::string_view rule;  // the violated validation rule; empty for the other errors
};

class ParsedQueryCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  explicit ParsedQueryCache(std::size_t capacity = kDefaultCapacity) : cache_(capacity) {}

  // The cached document for exactly this text, refreshing its recency.
  ast::DocumentPtr Get(const std::string& query) {
    ast::DocumentPtr doc = cache_.Get(query).value_or(nullptr);
    (doc ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
    return doc;
  }
  // The cached document for exactly this text, if any, without counting a hit or a miss:
  // for looking ahead at a request that a later Get or GetOrParse will count.
  ast::DocumentPtr Peek(const std::string& query) { return cache_.Get(query).value_or(nullptr); }
  // Stores a document that passed validation.
  void Put(std::string query, ast::DocumentPtr document) {
    cache_.Put(std::move(query), std::move(document));
  }

  // The document for `query`: from the cache, or parsed (an empty text parses to a
  // document without operations), checked to hold an operation, validated against
  // `schema`, and then cached. On failure nothing is cached and the errors are
  // returned: one parse error, "no operation provided", or every validation error.
  std::expected<ast::DocumentPtr, std::vector<QueryError>> GetOrParse(const schema::Schema& schema,
                                                                      const std::string& query);

  std::size_t size() const { return cache_.Size(); }
  std::size_t capacity() const { return cache_.Capacity(); }
  // Lookups that found a document, and lookups that did not.
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  LruCache<std::string, ast::DocumentPtr> cache_;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace graphql::cache

#endif  // GRAPHQL_CACHE_PARSED_QUERY_CACHE_H_
