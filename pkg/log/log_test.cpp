/*
 * Checks the logger from two sides. Tests of what an entry says read it back through a Capture,
 * which is quiet by default, so Print returns before the entry reaches the thread's batch or
 * standard error. Tests of when and how bytes are written send standard error to a file instead,
 * because a quiet Capture would bypass the batching they examine. The byte limits are checked both
 * ways, since Print asks for admission before it looks for a capture.
 */
#include "pkg/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/stderr_log.h"

namespace att::log {
namespace {

TEST(Log, PrefixHasDateAndTime) {
  // regex_match must cover the whole string, so the single trailing space is required and nothing
  // may follow it.
  EXPECT_TRUE(std::regex_match(Prefix(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Log, EntriesKeepTheirTextAndOneLineEnd) {
  Capture cap;
  Print("plain");
  Print("ends in newline\n");
  // Only the final line feed is stripped; the one inside the query stays, and the text remains one
  // entry.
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
      // The thread number stands on both sides of a line feed, so an entry mixed from two threads
      // would show two different digits.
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

using e2e::HasLogPrefix;
using e2e::kLogPrefixSize;
using e2e::LogEntries;
using e2e::StderrToFile;

TEST(Batch, EntriesWaitForTheScopeAndKeepTheirOrder) {
  StderrToFile err;
  {
    Batch outer;
    Print("first");
    {
      Batch inner;  // nested scopes write only when the outermost ends
      Print("second\nover two lines");
      WriteRaw("raw text\n");
    }
    Print("third");
    // The inner scope's end only lowered the depth, and the few bytes so far fit within PIPE_BUF,
    // so nothing has been written.
    EXPECT_EQ(err.Text(), "");
  }
  std::string unprefixed;
  std::istringstream in(err.Text());
  // Continuation lines and raw text carry no prefix, so it is cut only where present.
  for (std::string line; std::getline(in, line);) {
    unprefixed += (HasLogPrefix(line) ? line.substr(kLogPrefixSize) : line) + "\n";
  }
  EXPECT_EQ(unprefixed, "first\nsecond\nover two lines\nraw text\nthird\n");
  Print("outside a batch");
  EXPECT_EQ(LogEntries(err.Text()).back(), "outside a batch");
}

TEST(Batch, ManyOrLargeEntriesAreWrittenBeforeTheScopeEnds) {
  StderrToFile err;
  std::string large(3 * PIPE_BUF, 'x');
  // Declared after `err` so that it is destroyed first: its last pending entry is still written
  // while the redirection is in place.
  Batch batch;
  for (int i = 0; i < 100; ++i) Printf("entry {:03} {}", i, std::string(60, 'a'));
  // Larger than PIPE_BUF by itself, so Emit first writes the pending entries, then this one
  // directly; that keeps the order.
  Print(large);
  // Everything up to the large entry is out already; what follows waits again.
  std::vector<std::string> seen = LogEntries(err.Text());
  ASSERT_EQ(seen.size(), 101u);
  EXPECT_EQ(seen[99], "entry 099 " + std::string(60, 'a'));
  EXPECT_EQ(seen[100], large);
  Print("after");
  EXPECT_EQ(LogEntries(err.Text()).size(), 101u);
}

TEST(Batch, ParallelBatchesStayWholeAndInOrder) {
  StderrToFile err;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int request = 0; request < 50; ++request) {
        Batch batch;
        // An entry takes at most 63 bytes, prefix included, so a batch of twelve needs at most
        // 756.
        for (int i = 0; i < 12; ++i) {
          Printf("thread {} request {} entry {}\n  continued {}", t, request, i, t);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> entries = LogEntries(err.Text());
  ASSERT_EQ(entries.size(), 8u * 50 * 12);
  std::regex whole(R"(thread (\d) request (\d+) entry (\d+)\n  continued (\d))");
  std::map<int, int> next;  // per thread, the index of its next entry
  for (const auto& e : entries) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e, m, whole)) << e;
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[1], m[4]);
    // Batches of different threads may alternate, so order is checked per thread: request 2, entry
    // 3 must be that thread's entry 27.
    EXPECT_EQ(std::stoi(m[2]) * 12 + std::stoi(m[3]), next[t]++) << e;
  }
}

// One request writes at most kRequestLogBytes: entries past that are dropped (also
// stack traces written raw), and the outermost scope ends with one entry giving the bytes
// dropped. The next request starts afresh; entries outside a Batch are never dropped.
TEST(Batch, EntriesPastTheRequestBudgetAreDroppedAndReportedOnce) {
  StderrToFile err;
  const std::string filler(100, 'f');
  // With the 20-byte prefix this is 132 bytes, so 496 entries (65472 bytes) fit in 65536 and the
  // 497th is the first dropped.
  size_t entry_bytes = Prefix().size() + 11 + filler.size() + 1;  // "entry NNNN " ... "\n"
  size_t written = 0;
  {
    Batch batch;
    for (int i = 0; i < 2000; ++i) Printf("entry {:04} {}", i, filler);
    {
      Batch inner;  // nested: the same request
      WriteRaw(std::string(1000, 't') + "\n");
    }
    // Read before the outermost scope ends, so neither the pending entries nor the report are
    // counted.
    written = err.Text().size();
  }
  std::vector<std::string> entries = LogEntries(err.Text());
  size_t kept = kRequestLogBytes / entry_bytes;
  ASSERT_EQ(entries.size(), kept + 1);
  EXPECT_EQ(entries[kept - 1], fmt::format("entry {:04} {}", kept - 1, filler));
  // Refused entries still raise the used count, so the raw text is dropped whole: 1504 * 132 +
  // 1001 = 199529 bytes.
  size_t dropped = (2000 - kept) * entry_bytes + 1001;
  EXPECT_EQ(entries.back(), fmt::format("dropped {} bytes of log entries of this request "
                                        "(limit 65536 bytes)",
                                        dropped));
  EXPECT_LE(written, kRequestLogBytes);

  {
    Batch next;
    Print("the next request is written");
  }
  // At 134 bytes each these total 134000, well past one request's limit, yet all must appear.
  for (int i = 0; i < 1000; ++i) Printf("outside {:04} {}", i, filler);
  entries = LogEntries(err.Text());
  ASSERT_EQ(entries.size(), kept + 2 + 1000);
  EXPECT_EQ(entries[kept + 1], "the next request is written");
  EXPECT_EQ(entries.back(), fmt::format("outside 0999 {}", filler));
}

// Work that runs on other threads for a request (an operation's parallel fields) charges
// its entries to the request's Batch: their sum is bounded too.
TEST(Batch, EntriesOfOtherThreadsCountAgainstTheRequestTheyChargeTo) {
  // Must outlive the batch, whose destructor prints the report of dropped bytes.
  Capture cap;
  {
    Batch batch;
    RequestAccount* account = CurrentAccount();
    ASSERT_NE(account, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([account, t] {
        // The charge is thread-local, so each worker sets its own.
        ChargeTo charge(account);
        for (int i = 0; i < 200; ++i) Printf("thread {} entry {} {}", t, i, std::string(100, 'x'));
      });
    }
    // The account belongs to this thread's batch, so the workers must finish before that scope
    // ends.
    for (auto& th : threads) th.join();
    std::thread([] {
      ChargeTo none(nullptr);  // charges nothing: the thread's own (absent) batch counts
      Print("uncharged thread");
    }).join();
  }
  EXPECT_EQ(CurrentAccount(), nullptr);
  std::vector<std::string> lines = cap.Lines();
  size_t bytes = 0;
  size_t uncharged = 0;
  for (const auto& l : lines) {
    if (l == "uncharged thread") {
      ++uncharged;
    } else if (!l.starts_with("dropped ")) {
      // Captured texts lack the prefix and line feed that the account counted, so both are added
      // back.
      bytes += Prefix().size() + l.size() + 1;
    }
  }
  EXPECT_EQ(uncharged, 1u);
  EXPECT_LE(bytes, kRequestLogBytes);
  // An entry here is at most 140 bytes, so the first refusal comes with more than 65396 bytes
  // already admitted; 200 leaves some slack.
  EXPECT_GT(bytes, kRequestLogBytes - 200);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("dropped ")) << lines.back();
}

TEST(Log, QuoteEscapesWhatCouldBreakOrForgeAnEntry) {
  // The input with a NUL needs its explicit length of 13, and its literal is split so that the
  // "de" of "del" is not read as part of the \x07 escape.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\tTab", R"("line\nbreak\r\tTab")"},
      {std::string_view("nul\0bell\x07"
                        "del\x7f",
                        13),
       R"("nul\x00bell\x07del\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace att::log
