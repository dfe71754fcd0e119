/*
 * Tests the access log: the text of HTTP and WebSocket entries, the choice of request ids, and the
 * configuration switch. The formatting tests start from one sample entry, change the field under
 * test and compare the text; hostile paths are also read back through a small unescaper, so the
 * escaping is checked by reversing it. The id tests cover both accepted client values and
 * generated ids. The switch tests replace the process-wide settings, so each puts empty settings
 * back at the end for whatever runs next.
 */
#include "pkg/http/access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "pkg/config/config.h"

namespace att::http {
namespace {

using namespace std::chrono_literals;

// Reads the quoted path back from an entry, undoing the escapes; nullopt when the text
// at `pos` is not one well-formed quoted string. `pos` ends after the closing quote.
std::optional<std::string> Unquote(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the string is malformed.
    if (++pos >= line.size()) return std::nullopt;
    switch (line[pos]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        if (pos + 2 >= line.size()) return std::nullopt;
        out.push_back(
            static_cast<char>(std::stoi(std::string(line.substr(pos + 1, 2)), nullptr, 16)));
        // Leaves `pos` on the second hex digit; the loop's own increment then steps past the
        // escape.
        pos += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A sample entry that the tests vary. The fields are views, so the string passed as `path` has to
// outlive the returned entry. 2345us is chosen to print as "2.345 ms".
AccessEntry Entry(std::string_view path) {
  return {.method = "GET",
          .path = path,
          .status = 200,
          .body_bytes = 12,
          .elapsed = 2345us,
          .peer = "127.0.0.1:5000",
          .id = "abc"};
}

TEST(AccessEntryTest, Shape) {
  EXPECT_EQ(FormatAccess(Entry("/query")),
            "access GET \"/query\" 200 12 B 2.345 ms 127.0.0.1:5000 id=abc");
  AccessEntry e = Entry("/img/a/b/c.jpg");
  e.method = "HEAD";
  e.status = 404;
  e.body_bytes = 0;
  e.elapsed = 0s;
  e.peer = "[::1]:8080";
  e.id = "3f2a9c0d1e7b4a55";
  EXPECT_EQ(FormatAccess(e),
            "access HEAD \"/img/a/b/c.jpg\" 404 0 B 0.000 ms [::1]:8080 id=3f2a9c0d1e7b4a55");
}

TEST(AccessEntryTest, DurationInMillisecondsWithThreeDecimals) {
  struct Case {
    std::chrono::steady_clock::duration elapsed;
    std::string want;
  };
  // 999ns printing as 0.000 shows that digits below a microsecond are cut off, not rounded. 1.050
  // checks that the fraction is padded with zeros, -5ms that a negative duration is written as
  // zero, and 30 hours (108,000 s) that large values stay in plain decimal notation.
  const Case cases[] = {
      {0ns, "0.000 ms"},
      {999ns, "0.000 ms"},
      {1us, "0.001 ms"},
      {1ms + 50us, "1.050 ms"},
      {12345678us, "12345.678 ms"},
      {-5ms, "0.000 ms"},
      {std::chrono::hours(30), "108000000.000 ms"},
  };
  for (const auto& c : cases) {
    AccessEntry e = Entry("/");
    e.elapsed = c.elapsed;
    // The neighbouring fields are part of the searched text, so that "0.000 ms" cannot match the
    // tail of a longer number such as "10.000 ms".
    EXPECT_NE(FormatAccess(e).find(" 200 12 B " + c.want + " 127.0.0.1:5000 "), std::string::npos)
        << c.want << ": " << FormatAccess(e);
  }
}

// Whatever bytes a path holds, the entry stays one line of printable ASCII, every field
// stays where a reader expects it, and the quoted path reads back as the path's first
// kAccessPathBytes bytes.
TEST(AccessEntryTest, HostilePathsCannotBreakOrForgeTheEntry) {
  std::string every_byte;
  // The counter is an int because an unsigned char would wrap before reaching 256. The result is
  // exactly kAccessPathBytes long and so must come back uncut.
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  // The cases try to close the quote early, start a second line, or slip in control and non-ASCII
  // bytes. The path with a NUL gets an explicit length of 10, as a plain literal would end at the
  // NUL. In the last case the limit falls among the quotes: the slash and 255 of them remain.
  const std::string paths[] = {
      "/a b",
      "/q\" 200 1 B 0.1 ms 1.2.3.4:5 id=forged",
      "/x\r\n2024/01/01 00:00:00 access GET \"/admin\" 200 0 B 0.000 ms 10.0.0.1:1 id=x",
      std::string("/nul\0after", 10),
      "/back\\slash\\\"",
      "/\xe2\x80\xa8line-separator\xc2\x85nel\x7f",
      "/%0d%0a-stays-encoded",
      every_byte,
      std::string(kAccessPathBytes, '\n'),
      "/" + std::string(10000, '"'),
  };
  // regex_match must consume the whole line, so the genuine fields have to stand at its very end;
  // a forged " 200 1 B" inside the path can only fall into the group.
  const std::regex shape(R"(access GET (.*) 200 12 B 2\.345 ms 127\.0\.0\.1:5000 id=abc)");
  for (const std::string& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    std::string line = FormatAccess(Entry(path));
    for (unsigned char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    size_t pos = std::string_view("access GET ").size();
    std::optional<std::string> read = Unquote(line, pos);
    ASSERT_TRUE(read.has_value()) << line;
    EXPECT_EQ(*read, path.substr(0, kAccessPathBytes));
    const bool truncated = path.size() > kAccessPathBytes;
    // Unquote left `pos` just after the closing quote, where either the cut mark and a blank or
    // the blank alone must follow.
    EXPECT_EQ(line.substr(pos, truncated ? 4 : 1), truncated ? "... " : " ") << line;
    // Escaping grows a byte to four at most.
    EXPECT_LE(line.size(), 100 + 4 * kAccessPathBytes);
  }
}

TEST(AccessEntryTest, LongPathsAndMethodsAreCutWithAMark) {
  // 256 bytes with the slash, the longest path written whole; one more byte brings the mark.
  const std::string exact = "/" + std::string(kAccessPathBytes - 1, 'a');
  EXPECT_NE(FormatAccess(Entry(exact)).find("\"" + exact + "\" 200"), std::string::npos);
  const std::string longer = exact + "b";
  EXPECT_NE(FormatAccess(Entry(longer)).find("\"" + exact + "\"... 200"), std::string::npos);

  AccessEntry e = Entry("/");
  const std::string method(kAccessMethodBytes, 'M');
  e.method = method;
  EXPECT_EQ(FormatAccess(e).rfind("access " + method + " \"/\"", 0), 0u);
  // Kept in a named string because `e.method` is only a view; assigning the sum directly would
  // leave it pointing at a destroyed temporary.
  const std::string long_method = method + "X";
  e.method = long_method;
  EXPECT_EQ(FormatAccess(e).rfind("access " + method + "... \"/\"", 0), 0u);
}

TEST(AccessEntryTest, WebSocketEntries) {
  using ClosedBy = WebSocketAccessEntry::ClosedBy;
  struct Case {
    ClosedBy by;
    int code;
    std::string want;
  };
  // A client close without a code (0) is reported as 1005, while kNone prints no code at all.
  const Case cases[] = {
      {ClosedBy::kServer, 1001, "close=server:1001"},
      {ClosedBy::kClient, 1000, "close=client:1000"},
      {ClosedBy::kClient, 0, "close=client:1005"},
      {ClosedBy::kNone, 0, "close=none"},
  };
  for (const auto& c : cases) {
    WebSocketAccessEntry e{.path = "/query",
                           .operations = 3,
                           .elapsed = 12034567us,
                           .peer = "127.0.0.1:51234",
                           .id = "client-42",
                           .closed_by = c.by,
                           .close_code = c.code};
    EXPECT_EQ(FormatWebSocketAccess(e),
              "access-ws \"/query\" 3 ops 12034.567 ms 127.0.0.1:51234 id=client-42 " + c.want);
  }
  // Fields left out keep their defaults, which is where "0 ops", "0.000 ms" and "close=none" come
  // from.
  WebSocketAccessEntry hostile{.path = "/q\n\"x", .peer = "p", .id = "i"};
  EXPECT_EQ(FormatWebSocketAccess(hostile),
            "access-ws \"/q\\n\\\"x\" 0 ops 0.000 ms p id=i close=none");
}

TEST(RequestIdTest, ClientIdsMustBeShortAndPlain) {
  const std::string longest(kMaxRequestIdBytes, 'a');
  struct Case {
    std::string value;
    bool sane;
  };
  // The last value is built with a length of 4 so that the NUL belongs to it.
  const Case cases[] = {
      {"3f2a9c0d1e7b4a55", true},
      {"A-Z_a.z:0-9", true},
      {"x", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"with space", false},
      {"quote\"", false},
      {"line\nfeed", false},
      {"tab\t", false},
      {"slash/", false},
      {"equals=", false},
      {"caf\xc3\xa9", false},
      {std::string("nul\0", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaneRequestId(c.value), c.sane ? c.value : "") << ::testing::PrintToString(c.value);
  }

  Headers h;
  EXPECT_TRUE(std::regex_match(RequestIdFor(h), std::regex("[0-9a-f]{16}")));
  // Names match in any case, and of two values the first one counts.
  h.Add("x-request-id", "client-1");
  h.Add("X-Request-Id", "client-2");
  EXPECT_EQ(RequestIdFor(h), "client-1");
  // Set has to drop both earlier values; with "client-1" still in place no fresh id would be
  // generated.
  h.Set("X-Request-Id", "bad id");
  EXPECT_TRUE(std::regex_match(RequestIdFor(h), std::regex("[0-9a-f]{16}")));
}

// Generated ids are never handed out twice, also to threads asking at the same time.
TEST(RequestIdTest, GeneratedIdsAreUnique) {
  constexpr int kThreads = 8, kEach = 20000;
  std::mutex mu;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      // Ids are collected without the lock, so that the threads really call NewRequestId side by
      // side; the mutex guards only the merge.
      for (int i = 0; i < kEach; ++i) mine.push_back(NewRequestId());
      std::lock_guard<std::mutex> lock(mu);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  // The set swallows duplicates, so a single repeated id would leave it short of 160,000.
  EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
  for (const std::string& id : seen) {
    ASSERT_EQ(id.size(), 16u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(AccessLogEnabledTest, ReadsTheKeyAtEveryCall) {
  struct Case {
    std::string yaml;
    bool on;
  };
  // The key and the word true match in any case and 1 also counts; "yes", a list or a similar key
  // leaves the log off.
  const Case cases[] = {
      {"", false},
      {"accessLog: true", true},
      {"accesslog: True", true},
      {"ACCESSLOG: TRUE", true},
      {"accessLog: 1", true},
      {"accessLog: \"true\"", true},
      {"accessLog: false", false},
      {"accessLog: 0", false},
      {"accessLog: yes", false},
      {"accessLog: \"\"", false},
      {"accessLog: [true]", false},
      {"accessLogs: true", false},
  };
  for (const auto& c : cases) {
    config::SetForTesting(c.yaml);
    EXPECT_EQ(AccessLogEnabled(), c.on) << c.yaml;
  }
  // The environment wins over the file, as for every key; it is read with the file's
  // values.
  ::setenv("ACCESSLOG", "true", 1);
  // The settings are replaced after each change of the environment because the variable is only
  // read again then.
  config::SetForTesting("accessLog: false");
  EXPECT_TRUE(AccessLogEnabled());
  ::setenv("ACCESSLOG", "0", 1);
  config::SetForTesting("accessLog: true");
  EXPECT_FALSE(AccessLogEnabled());
  ::unsetenv("ACCESSLOG");
  config::SetForTesting("accessLog: true");
  EXPECT_TRUE(AccessLogEnabled());
  config::SetForTesting("");
}

// Each thread keeps the flag, and every one of them sees a new value at its next call.
TEST(AccessLogEnabledTest, EveryThreadSeesAChange) {
  // Set before the threads start, since round 0 expects the log to be on.
  config::SetForTesting("accessLog: true");
  constexpr int kThreads = 4;
  std::atomic<int> step{0}, done{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        while (step.load() != round) std::this_thread::yield();
        // The expected values are on, off, on for rounds 0, 1 and 2.
        const bool want = round != 1;
        // Mismatches are counted here and checked once after the join.
        for (int i = 0; i < 100; ++i) wrong += AccessLogEnabled() != want;
        ++done;
      }
    });
  }
  // Opens a round once all threads have finished the one before: round 1 waits for `done` to reach
  // 4, round 2 for 8. Otherwise a thread still in its 100 calls could meet the new value too
  // early.
  auto next = [&](int round, std::string_view yaml) {
    while (done.load() < kThreads * round) std::this_thread::yield();
    // The settings must change before `step` does, as a thread that sees the new step expects the
    // new value at once.
    config::SetForTesting(yaml);
    step = round;
  };
  next(1, "accessLog: false");
  next(2, "accessLog: true");
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  config::SetForTesting("");
}

}  // namespace
}  // namespace att::http
