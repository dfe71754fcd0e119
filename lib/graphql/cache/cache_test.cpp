#include <gtest/gtest.h>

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
  const auto& schema = validation::testing::RealSchema();
  ParsedQueryCache cache;
  EXPECT_EQ(cache.capacity(), 1000u);
  const std::string query = "{ staffListBySearch { name } }";
  auto first = cache.GetOrParse(schema, query);
  ASSERT_TRUE(first.has_value());
  auto second = cache.GetOrParse(schema, query);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());  // the same shared document
  EXPECT_EQ(cache.Get(query + " "), nullptr);  // keyed by the exact text

  auto invalid = cache.GetOrParse(schema, "{ nope }");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error()[0].kind, QueryError::Kind::kValidation);
  EXPECT_EQ(invalid.error()[0].message, "Cannot query field \"nope\" on type \"Query\".");
  EXPECT_EQ(cache.Get("{ nope }"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ParsedQueryCache, ParseErrorsAndMissingOperations) {
  const auto& schema = validation::testing::RealSchema();
  ParsedQueryCache cache;
  auto syntax = cache.GetOrParse(schema, "{ staffListBySearch { name }");
  ASSERT_FALSE(syntax.has_value());
  ASSERT_EQ(syntax.error().size(), 1u);
  EXPECT_EQ(syntax.error()[0].kind, QueryError::Kind::kParse);
  ASSERT_EQ(syntax.error()[0].locations.size(), 1u);
  EXPECT_EQ(syntax.error()[0].locations[0].line, 1u);

  for (const char* text : {"", "  # only a comment\n", "fragment F on Staff { name }"}) {
    auto none = cache.GetOrParse(schema, text);
    ASSERT_FALSE(none.has_value()) << text;
    EXPECT_EQ(none.error()[0].kind, QueryError::Kind::kValidation);
    EXPECT_EQ(none.error()[0].message, "no operation provided");
  }
  auto subscription = cache.GetOrParse(schema, "subscription { staffListBySearch { name } }");
  ASSERT_FALSE(subscription.has_value());
  EXPECT_EQ(subscription.error()[0].message,
            "Schema does not support operation type \"subscription\"");
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ParsedQueryCache, EvictsBeyondCapacity) {
  const auto& schema = validation::testing::RealSchema();
  ParsedQueryCache cache(2);
  for (const char* q : {"{ a: staffListBySearch { name } }", "{ b: staffListBySearch { name } }",
                        "{ c: staffListBySearch { name } }"}) {
    ASSERT_TRUE(cache.GetOrParse(schema, q).has_value());
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Get("{ a: staffListBySearch { name } }"), nullptr);
}

}  // namespace
}  // namespace graphql::cache
