#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/graphql/cache/lru_cache.h"
#include "lib/graphql/cache/parsed_query_cache.h"
#include "lib/graphql/validation/validation_test_util.h"

namespace graphql::cache {
namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<std::string, int> cache(2);
  cache.Put("a", 1);
  cache.Put("b", 2);
  EXPECT_EQ(cache.Get("a"), 1);  // a is now more recent than b
  cache.Put("c", 3);
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  EXPECT_EQ(cache.Get("a"), 1);
  EXPECT_EQ(cache.Get("c"), 3);
  cache.Put("a", 10);  // replacing refreshes too
  cache.Put("d", 4);
  EXPECT_EQ(cache.Get("c"), std::nullopt);
  EXPECT_EQ(cache.Get("a"), 10);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(cache.Erase("a"));
  EXPECT_FALSE(cache.Erase("a"));
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(LruCache, ZeroCapacityHoldsNothing) {
  LruCache<int, int> cache(0);
  cache.Put(1, 1);
  EXPECT_EQ(cache.Get(1), std::nullopt);
}

TEST(LruCache, SharedBetweenThreads) {
  LruCache<int, int> cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 20000; ++i) {
        cache.Put((i * 7 + t) % 200, i);
        auto v = cache.Get((i + t) % 200);
        if (v) {
          EXPECT_GE(*v, 0);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.Size(), 64u);
}

TEST(ParsedQueryCache, CachesOnlyValidDocuments) {
  const auto& schema = validation::testing::OfficeSchema();
  ParsedQueryCache cache;
  EXPECT_EQ(cache.capacity(), 1000u);
  const std::string query = "{ staffListBySearch { name } }";
  auto first = cache.GetOrParse(schema, query);
  ASSERT_TRUE(first.has_value());
  auto second = cache.GetOrParse(schema, query);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());      // the same shared document
  EXPECT_EQ(cache.Get(query + " "), nullptr);  // keyed by the exact text

  auto invalid = cache.GetOrParse(schema, "{ nope }");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error()[0].code(), kValidationFailedCode);
  EXPECT_EQ(invalid.error()[0].message, "Cannot query field \"nope\" on type \"Query\".");
  EXPECT_EQ(cache.Get("{ nope }"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ParsedQueryCache, ParseErrorsAndMissingOperations) {
  const auto& schema = validation::testing::OfficeSchema();
  ParsedQueryCache cache;
  auto syntax = cache.GetOrParse(schema, "{ staffListBySearch { name }");
  ASSERT_FALSE(syntax.has_value());
  ASSERT_EQ(syntax.error().size(), 1u);
  EXPECT_EQ(syntax.error()[0].code(), kParseFailedCode);
  ASSERT_EQ(syntax.error()[0].locations.size(), 1u);
  EXPECT_EQ(syntax.error()[0].locations[0].line, 1u);

  for (const char* text : {"", "  # only a comment\n", "fragment F on Staff { name }"}) {
    auto none = cache.GetOrParse(schema, text);
    ASSERT_FALSE(none.has_value()) << text;
    EXPECT_EQ(none.error()[0].code(), kValidationFailedCode);
    EXPECT_EQ(none.error()[0].message, "no operation provided");
  }
  auto subscription = cache.GetOrParse(schema, "subscription { staffListBySearch { name } }");
  ASSERT_FALSE(subscription.has_value());
  EXPECT_EQ(subscription.error()[0].message,
            "Schema does not support operation type \"subscription\"");
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ParsedQueryCache, EvictsBeyondCapacity) {
  const auto& schema = validation::testing::OfficeSchema();
  ParsedQueryCache cache(2);
  for (const char* q : {"{ a: staffListBySearch { name } }", "{ b: staffListBySearch { name } }",
                        "{ c: staffListBySearch { name } }"}) {
    ASSERT_TRUE(cache.GetOrParse(schema, q).has_value());
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Get("{ a: staffListBySearch { name } }"), nullptr);
}

// Entries are bounded by their byte counts as well as their number: eviction goes on until
// both bounds hold, an entry that can never fit is refused (and replaces nothing), and the
// count follows replacements and removals.
TEST(LruCache, EvictsUntilBothBoundsHold) {
  LruCache<std::string, int> cache(10, 100);
  EXPECT_TRUE(cache.Put("a", 1, 40));
  EXPECT_TRUE(cache.Put("b", 2, 40));
  EXPECT_EQ(cache.Get("a"), 1);  // b is now the least recently used
  EXPECT_TRUE(cache.Put("c", 3, 40));
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  EXPECT_EQ(cache.Bytes(), 80u);
  EXPECT_TRUE(cache.Put("big", 4, 100));  // fits alone: everything else goes
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Bytes(), 100u);
  EXPECT_FALSE(cache.Put("huge", 5, 101));
  EXPECT_EQ(cache.Get("huge"), std::nullopt);
  EXPECT_EQ(cache.Get("big"), 4);

  EXPECT_TRUE(cache.Put("big", 6, 10));  // a replacement counts its new size
  EXPECT_EQ(cache.Bytes(), 10u);
  EXPECT_FALSE(cache.Put("big", 7, 1000));  // too large: the old value must not stay
  EXPECT_EQ(cache.Get("big"), std::nullopt);
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_TRUE(cache.Put("x", 8, 30));
  EXPECT_TRUE(cache.Erase("x"));
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_EQ(cache.Size(), 0u);
}

// The bytes the heap holds for the cache's entries, by the allocator's own count.
size_t HeapInUse() { return mallinfo2().uordblks; }

std::string Aliases(const std::string& prefix, int n) {
  std::string q = "{ __typename";
  for (int i = 0; i < n; ++i) q += " " + prefix + std::to_string(i) + ": __typename";
  return q + " }";
}

// Documents are counted by the memory they hold (text, key, arena), not by their number: a
// stream of distinct large alias queries keeps the heap within the byte bound, while each
// query is still answered.
TEST(ParsedQueryCache, LargeDocumentsStayWithinTheByteBound) {
  const auto& schema = validation::testing::OfficeSchema();
  constexpr size_t kBound = size_t{16} << 20;
  size_t before = HeapInUse();
  {
    ParsedQueryCache cache(1000, kBound, ParsedQueryCache::kMaxEntryBytes);
    size_t largest = 0;
    for (int i = 0; i < 40; ++i) {
      std::string query = Aliases("q" + std::to_string(i) + "_", 20000);
      auto doc = cache.GetOrParse(schema, query);
      ASSERT_TRUE(doc.has_value()) << i;
      largest = std::max(largest, ParsedQueryCache::EntryBytes(query, **doc));
      EXPECT_LE(cache.bytes(), kBound);
    }
    // Each entry counts several times its text (the nodes): far more than the text alone.
    EXPECT_GT(largest, 3 * Aliases("q0_", 20000).size());
    EXPECT_GT(cache.size(), 1u);
    EXPECT_LT(cache.size(), 40u);
    size_t grown = HeapInUse() - std::min(before, HeapInUse());
    EXPECT_LT(grown, kBound + (size_t{4} << 20)) << "the count misses memory the entries hold";
  }
}

// A document whose entry would count more than kMaxEntryBytes is answered and not kept: a
// text of comments (its line table counted) or of padding.
TEST(ParsedQueryCache, OversizedEntriesAreNotKept) {
  const auto& schema = validation::testing::OfficeSchema();
  ParsedQueryCache cache;
  EXPECT_EQ(cache.max_bytes(), size_t{64} << 20);
  EXPECT_EQ(cache.max_entry_bytes(), size_t{8} << 20);
  std::string short_lines = "{ __typename }\n";
  while (short_lines.size() < (size_t{2} << 20)) short_lines += "#\n";
  std::string long_comment =
      "{ __typename } #" + std::string(size_t{9} << 19, 'x');  // 4.5 MiB, one line
  for (const std::string* text : {&short_lines, &long_comment}) {
    bool cached = true;
    auto doc = cache.GetOrParse(schema, *text, &cached);
    ASSERT_TRUE(doc.has_value());
    EXPECT_FALSE(cached);
    EXPECT_GT(ParsedQueryCache::EntryBytes(*text, **doc), cache.max_entry_bytes());
    EXPECT_EQ(cache.Get(*text), nullptr);
  }
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  std::string padded = "{ __typename }" + std::string(size_t{1} << 20, ' ');
  bool cached = false;
  ASSERT_TRUE(cache.GetOrParse(schema, padded, &cached).has_value());
  EXPECT_TRUE(cached);
  EXPECT_NE(cache.Get(padded), nullptr) << "a 1 MiB text is well inside the bound";
  cached = false;
  ASSERT_TRUE(cache.GetOrParse(schema, padded, &cached).has_value());
  EXPECT_TRUE(cached) << "found in the cache";
  EXPECT_GT(cache.bytes(), 2 * padded.size());
}

}  // namespace
}  // namespace graphql::cache
