#include "pkg/log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace att::log {
namespace {

TEST(Log, PrefixHasDateAndTime) {
  EXPECT_TRUE(std::regex_match(Prefix(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Log, EntriesKeepTheirTextAndOneLineEnd) {
  Capture cap;
  Print("plain");
  Print("ends in newline\n");
  Printf("Executing query: {}\n", "SELECT 1\n  FROM t");
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "plain");
  EXPECT_EQ(lines[1], "ends in newline");
  EXPECT_EQ(lines[2], "Executing query: SELECT 1\n  FROM t");
}

TEST(Log, ParallelEntriesNeverInterleave) {
  Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Printf("thread {} line {}\nsecond half {}", t, i, t);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1600u);
  std::regex whole(R"(thread (\d) line \d+\nsecond half (\d))");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    EXPECT_EQ(m[1], m[2]);
  }
}

}  // namespace
}  // namespace att::log
