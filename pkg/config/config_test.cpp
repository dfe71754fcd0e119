// Finding and loading the file, the change watch, and reads racing with replacement.
#include "pkg/config/config.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pkg/log/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace att::config {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

using e2e::TempDir;
using e2e::WriteFileText;

// The watch and the reload callbacks act well within this on a loaded machine.
constexpr std::chrono::seconds kWait{5};

// Repeats the list of config.cpp, which is private to that file. A change of names or order there
// has to be made here too.
constexpr std::string_view kExtensions[] = {"json",       "toml",   "yaml", "yml",
                                            "properties", "props",  "prop", "hcl",
                                            "tfvars",     "dotenv", "env",  "ini"};

TEST(LoadFromTest, TakesTheFirstNameInSearchOrder) {
  std::vector<std::string> names;
  for (std::string_view ext : kExtensions) names.push_back("config." + std::string(ext));
  names.push_back("config");
  // With every name from position i onwards present, name i is the one read.
  for (size_t i = 0; i < names.size(); ++i) {
    // A new directory each time, so that the names before i are absent. For i = 2, config.json and
    // config.toml are missing and config.yaml has to win over all the later names.
    TempDir dir("att-config");
    // Each file holds its own name as the value of "from", so the value read tells which file was
    // chosen.
    for (size_t j = i; j < names.size(); ++j)
      WriteFileText(dir.slash() + names[j], "from: " + names[j] + "\n");
    ASSERT_EQ(LoadFrom(dir.path()), std::nullopt) << names[i];
    EXPECT_EQ(Data.Get("from"), names[i]);
  }
}

TEST(LoadFromTest, ConfigJsonBeatsConfigYamlAndIsReadAsYaml) {
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.json",
                "secretkey: from-json\nDBport: 3306\n");  // not JSON at all
  WriteFileText(dir.slash() + "config.yaml", "secretkey: from-yaml\n");
  ASSERT_EQ(LoadFrom(dir.path()), std::nullopt);
  EXPECT_EQ(Data.Get("secretkey"), "from-json");
  // An integer in the file is also available as text, and the key matches although lookups use
  // lower case.
  EXPECT_EQ(Data.Get("DBport"), "3306");
}

TEST(LoadFromTest, SkipsDirectoriesOfTheSameName) {
  TempDir dir("att-config");
  // The directory comes first in the search order, so a plain existence check would pick it and
  // then fail to read it.
  fs::create_directory(dir.slash() + "config.json");
  WriteFileText(dir.slash() + "config.yaml", "secretkey: real\n");
  ASSERT_EQ(LoadFrom(dir.path()), std::nullopt);
  EXPECT_EQ(Data.Get("secretkey"), "real");
}

TEST(LoadFromTest, NoFileIsAnErrorNamingTheDirectory) {
  TempDir dir("att-config");
  // A YAML file under a name outside the search list must not be picked up.
  WriteFileText(dir.slash() + "settings.yaml", "a: 1\n");
  Err err = LoadFrom(dir.path());
  ASSERT_TRUE(err.has_value());
  EXPECT_THAT(err->message(), HasSubstr("no config file in " + dir.path()));
}

TEST(LoadFromTest, BrokenYamlIsAnErrorAndKeepsTheValues) {
  // Sets a known value first, so that the last check can tell kept values from cleared ones.
  SetForTesting("secretkey: before\n");
  TempDir dir("att-config");
  // The list is never closed, so the parser fails after the file has been found and opened.
  WriteFileText(dir.slash() + "config.yaml", "secretkey: [unclosed\n");
  Err err = LoadFrom(dir.path());
  ASSERT_TRUE(err.has_value());
  EXPECT_THAT(err->message(),
              HasSubstr("parse " + (dir.slash() + "config.yaml") + ": yaml: line "));
  EXPECT_EQ(Data.Get("secretkey"), "before");
}

TEST(LoadFromTest, WithoutWatchReadsOnceAndRemembersThePath) {
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.yml", "secretkey: once\nZeta: 1\nalpha: 2\n");
  ASSERT_EQ(LoadFrom(dir.path(), /*watch=*/false), std::nullopt);
  EXPECT_EQ(Data.Get("secretkey"), "once");
  EXPECT_EQ(FilePath(), dir.slash() + "config.yml");
  // Spelling and order are those of the file: "Zeta" keeps its capital and stays before "alpha".
  EXPECT_THAT(Data.FileKeys(), ElementsAre("secretkey", "Zeta", "alpha"));
  // Also shows that a watch left over from an earlier test was stopped by this load.
  EXPECT_FALSE(WatchRunningForTesting());
  WriteFileText(dir.slash() + "config.yml", "secretkey: twice\n");
  // Nothing signals that no reload took place, so the test gives a stray watch 50 ms to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Data.Get("secretkey"), "once");
}

TEST(LoadFromTest, RelativeDirectoryIsMadeAbsolute) {
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.yaml", "a: 1\n");
  fs::path old = fs::current_path();
  // From the parent directory, the last component of the path alone is a valid relative name.
  fs::current_path(fs::path(dir.path()).parent_path());
  Err err = LoadFrom(fs::path(dir.path()).filename().string());
  // Restored before the assertion, which returns on failure and would leave later tests in the
  // wrong directory.
  fs::current_path(old);
  ASSERT_EQ(err, std::nullopt);
  log::Capture capture;
  // The working directory has changed since the load, so the reload and the path in the log line
  // show that the directory was resolved at load time.
  WriteFileText(dir.slash() + "config.yaml", "a: 2\n");
  ASSERT_TRUE(testwait::WaitUntil([] { return Data.GetInt("a") == 2; }, kWait));
  ASSERT_TRUE(testwait::WaitUntil([&] { return !capture.Lines().empty(); }, kWait));
  EXPECT_EQ(capture.Lines()[0], "config file changed " + (dir.slash() + "config.yaml"));
}

// Reading the file takes and returns the one free descriptor, the inotify instance takes
// it, and the watch cannot get the rest it needs.
void LeaveOneDescriptorFree() {
  struct rlimit lim;
  // Lowers the hard limit too, which an unprivileged process cannot raise again, so this belongs
  // in the child process of a death test.
  lim.rlim_cur = lim.rlim_max = 64;
  setrlimit(RLIMIT_NOFILE, &lim);
  int last = -1;
  // Opens until the limit refuses; last then holds the final descriptor obtained, and closing it
  // frees exactly one.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) last = fd;
  close(last);
}

class LoadDeathTest : public testing::Test {
 protected:
  // This style runs the test binary anew for the child instead of continuing from a bare fork,
  // which matters because earlier tests may have left a watch thread running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoadDeathTest, NoFileLogsAndExits) {
  TempDir dir("att-config");
  // The child runs the test from its beginning and so makes a temporary directory of its own; the
  // pattern can match only the common part of the name.
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        Load();
      },
      testing::ExitedWithCode(1), "no config file in /.*/att-config-");
}

TEST_F(LoadDeathTest, BrokenYamlLogsAndExits) {
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.yaml", "a: [1, 2\n");
  // The pattern leaves the directory open for the same reason, and stops before the parser's own
  // wording.
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        Load();
      },
      testing::ExitedWithCode(1), "parse .*config.yaml: yaml: ");
}

TEST_F(LoadDeathTest, RefusedWatchExitsWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.yaml", "a: 1\n");
  // The file itself can be read, so the failure comes from starting the watch. If Load returned
  // after all, exit(0) would give the wrong status and fail the test.
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        LeaveOneDescriptorFree();
        Load();
        exit(0);
      },
      testing::ExitedWithCode(1), "watch .*: Too many open files");
}

TEST(LoadTest, ReadsTheWorkingDirectory) {
  TempDir dir("att-config");
  WriteFileText(dir.slash() + "config.yaml", "SecretKey: from-cwd\n");
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // Would end the whole test program on failure, so returning at all is part of what is tested.
  Load();
  fs::current_path(old);
  // The file spells the key SecretKey, so this also covers the lookup without regard to case.
  EXPECT_EQ(Data.Get("secretkey"), "from-cwd");
}

// A loaded directory with log capture; every test starts from "secretkey: v1".
class WatchTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.slash() + "config.yaml";
    WriteFileText(file_, "secretkey: v1\ntokenExpiration: 60\n");
    // The capture is already active here, and the tests count lines from zero, so a successful
    // load must log nothing.
    ASSERT_EQ(LoadFrom(dir_.path()), std::nullopt);
    ASSERT_EQ(Data.Get("secretkey"), "v1");
    // The counters run for the whole process and include earlier tests, so tests compare against
    // these starting values.
    applied_before_ = Reloads().applied;
    rejected_before_ = Reloads().rejected;
  }

  // Waits for the n-th "config file changed" line and checks all of them.
  void ExpectChangeLines(size_t n) {
    // Waits for at least n lines, then compares the whole list, so a surplus line that has already
    // arrived fails the test as well.
    ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= n; }, kWait))
        << "saw " << capture_.Lines().size() << " lines";
    std::vector<std::string> want(n, "config file changed " + file_);
    EXPECT_EQ(capture_.Lines(), want);
  }

  // Waits for the value alone. The log line is a separate effect of the watch thread, so tests
  // that need both wait for both.
  bool Becomes(const std::string& key) {
    return testwait::WaitUntil([&] { return Data.Get("secretkey") == key; }, kWait);
  }

  TempDir dir_{"att-config"};
  std::string file_;
  log::Capture capture_;
  uint64_t applied_before_ = 0, rejected_before_ = 0;
};

TEST_F(WatchTest, RewrittenFileIsReadAgainAndLoggedOnce) {
  WriteFileText(file_, "secretkey: v2\ntokenExpiration: 5\n");
  ASSERT_TRUE(Becomes("v2"));
  EXPECT_EQ(Data.GetInt("tokenExpiration"), 5);
  // Truncating, writing and closing the file together must count as one change.
  ExpectChangeLines(1);
  // A second rewrite proves the first left no further line behind.
  WriteFileText(file_, "secretkey: v3\n");
  ASSERT_TRUE(Becomes("v3"));
  ExpectChangeLines(2);
  EXPECT_EQ(Data.GetInt("tokenExpiration"), 0);  // the set is replaced as a whole
}

TEST_F(WatchTest, BrokenRewriteKeepsTheOldValuesAndLogsWhere) {
  // The indented third line cannot continue the value 5 as a mapping. Its colon stands at column
  // 11, after two blanks and the eight letters of "indented", which is the position reported
  // below.
  WriteFileText(file_, "secretkey: broken\ntokenExpiration: 5\n  indented: 3\n");
  const std::string changed = "config file changed " + file_;
  const std::string why = "parse " + file_ +
                          ": yaml: line 3, column 11: illegal map value; keeping the previous "
                          "settings";
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 2; }, kWait));
  // The change is logged first and the reason second; the order is part of the check.
  EXPECT_THAT(capture_.Lines(), ElementsAre(changed, why));
  EXPECT_EQ(Data.Get("secretkey"), "v1");
  // The broken text had 5 here, so 60 shows that nothing of it was taken over, not even the lines
  // before the error.
  EXPECT_EQ(Data.GetInt("tokenExpiration"), 60);
  EXPECT_EQ(Reloads().rejected, rejected_before_ + 1);
  WriteFileText(file_, "secretkey: fixed\n");
  ASSERT_TRUE(Becomes("fixed"));
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 3; }, kWait));
  // A good text adds just the change line, so three lines in all.
  EXPECT_THAT(capture_.Lines(), ElementsAre(changed, why, changed));
}

// An editor or a deployment tool that truncates the file and writes it afresh is seen
// in between as a blank file: it must not clear every key at once.
TEST_F(WatchTest, BlankRewriteKeepsTheOldValues) {
  const std::string changed = "config file changed " + file_;
  const std::string kept = "config.yaml is empty; keeping the previous settings";
  // No bytes, white space, comments, a bare document marker and a lone null: different texts that
  // all carry no value.
  const char* blanks[] = {"", "  \n\n\t\n", "# all commented out\n  # secretkey: v9\n", "---\n",
                          "~\n"};
  size_t n = 0;
  for (const char* blank : blanks) {
    WriteFileText(file_, blank);
    // Each blank adds two lines, so n runs 2, 4, 6, 8, 10, and the newest pair stands at n - 2 and
    // n - 1.
    n += 2;
    ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= n; }, kWait)) << blank;
    EXPECT_EQ(capture_.Lines()[n - 2], changed) << testing::PrintToString(blank);
    EXPECT_EQ(capture_.Lines()[n - 1], kept) << testing::PrintToString(blank);
    EXPECT_EQ(Data.Get("secretkey"), "v1");
    EXPECT_EQ(Data.GetInt("tokenExpiration"), 60);
  }
  EXPECT_EQ(Reloads().rejected, rejected_before_ + std::size(blanks));
  EXPECT_EQ(Reloads().applied, applied_before_);
  // An explicit empty mapping is a document that says "no keys", and is applied.
  WriteFileText(file_, "{}\n");
  // A missing key reads as "", so this waits until secretkey is gone.
  ASSERT_TRUE(Becomes(""));
  EXPECT_EQ(Reloads().applied, applied_before_ + 1);
}

TEST_F(WatchTest, ReloadHookRunsAfterAppliedChangesOnly) {
  std::atomic<int> calls{0};
  std::atomic<bool> saw_new_values{false};
  // The hook refers to local variables and is called on the watch thread, so it has to be removed
  // before they go out of scope.
  OnReload([&] {
    calls.fetch_add(1);
    if (Data.Get("secretkey") == "v2") saw_new_values = true;
  });
  WriteFileText(file_, "secretkey: [broken\n");
  // The broken text and the blank one log two lines each, so waiting for 2 and then 4 makes sure
  // both were handled before the count is checked.
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 2; }, kWait));
  WriteFileText(file_, "");
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 4; }, kWait));
  EXPECT_EQ(calls.load(), 0);
  WriteFileText(file_, "secretkey: v2\n");
  ASSERT_TRUE(testwait::WaitUntil([&] { return calls.load() == 1; }, kWait));
  EXPECT_TRUE(saw_new_values.load());  // it runs once the new set is in place
  // An empty function removes the hook, so the next applied change must leave the count at 1.
  OnReload(nullptr);
  WriteFileText(file_, "secretkey: v3\n");
  ASSERT_TRUE(Becomes("v3"));
  EXPECT_EQ(calls.load(), 1);
}

// What callers cache by the generation stays right: it moves on with every new set of
// values, and only then.
TEST_F(WatchTest, GenerationMovesOnWithEveryNewSetOnly) {
  const uint64_t loaded = Data.Generation();
  WriteFileText(file_, "secretkey: [broken\n");
  // The change, then the parser's report.
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 2; }, kWait));
  EXPECT_EQ(capture_.Lines()[0], "config file changed " + file_);
  // A rejected text leaves the number alone, so values derived by a caller stay usable.
  EXPECT_EQ(Data.Generation(), loaded);
  EXPECT_EQ(Data.Get("secretkey"), "v1");
  WriteFileText(file_, "secretkey: v2\n");
  ASSERT_TRUE(Becomes("v2"));
  const uint64_t reloaded = Data.Generation();
  EXPECT_NE(reloaded, loaded);
  // Replacing the values directly counts like a reload from the file.
  SetForTesting("secretkey: v3\n");
  EXPECT_NE(Data.Generation(), reloaded);
  // Compared with the first number too: going back to an earlier one would make an old cached
  // value look current.
  EXPECT_NE(Data.Generation(), loaded);
}

TEST_F(WatchTest, OtherFilesAreIgnored) {
  WriteFileText(dir_.slash() + "other.yaml", "secretkey: other\n");
  // A name the search would accept, but not the file that was loaded, so the watch has to compare
  // the exact name.
  WriteFileText(dir_.slash() + "config.yml", "secretkey: other\n");
  // Written last as a marker: once its value is visible, the earlier writes have had their turn,
  // and a single line shows they were ignored.
  WriteFileText(file_, "secretkey: v2\n");
  ASSERT_TRUE(Becomes("v2"));
  ExpectChangeLines(1);
}

TEST_F(WatchTest, FileMovedIntoPlaceIsRead) {
  // The usual atomic save: write a temporary file, rename it over the old one.
  std::string tmp = dir_.slash() + ".config.yaml.tmp";
  WriteFileText(tmp, "secretkey: renamed\n");
  // After the rename no writer closes a file called config.yaml, so the move itself has to trigger
  // the reading. The write to the temporary name must not add a line.
  fs::rename(tmp, file_);
  ASSERT_TRUE(Becomes("renamed"));
  ExpectChangeLines(1);
}

TEST_F(WatchTest, FileCreatedAnewIsReadOnceComplete) {
  // Moving the file away must neither end the watch, as a deletion does, nor log a line.
  fs::rename(file_, dir_.slash() + "config.yaml.old");  // gone without being deleted
  WriteFileText(file_, "secretkey: created\n");         // create, then close after writing
  ASSERT_TRUE(Becomes("created"));
  ExpectChangeLines(1);
  // A hard link made in place, which no close-after-write follows.
  fs::rename(file_, dir_.slash() + "config.yaml.older");
  WriteFileText(dir_.slash() + "staged.yaml", "secretkey: linked\n");
  // The staged file was written under another name, so the appearance of the link is the only sign
  // of the change.
  fs::create_hard_link(dir_.slash() + "staged.yaml", file_);
  ASSERT_TRUE(Becomes("linked"));
  ExpectChangeLines(2);
}

TEST_F(WatchTest, DeletionEndsTheWatch) {
  fs::remove(file_);
  // The watch ends on its own thread, so the test waits for that before writing the file again;
  // otherwise the new file might still be seen.
  ASSERT_TRUE(testwait::WaitUntil([] { return !WatchRunningForTesting(); }, kWait));
  WriteFileText(file_, "secretkey: after-delete\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Data.Get("secretkey"), "v1");
  // Neither the deletion nor the file written after it is reported.
  EXPECT_TRUE(capture_.Lines().empty());
}

// config.yaml -> current/config.yaml, current -> v1: the layout of a mounted, versioned
// configuration whose update re-points "current" without touching config.yaml itself.
class LinkedWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.slash() + "v1");
    WriteFileText(dir_.slash() + "v1/config.yaml", "secretkey: v1\n");
    // Link targets are relative to the link's own directory, so config.yaml leads through current
    // to v1/config.yaml wherever the temporary directory lies.
    fs::create_directory_symlink("v1", dir_.slash() + "current");
    fs::create_symlink("current/config.yaml", dir_.slash() + "config.yaml");
    ASSERT_EQ(LoadFrom(dir_.path()), std::nullopt);
    ASSERT_EQ(Data.Get("secretkey"), "v1");
  }

  TempDir dir_{"att-config"};
  log::Capture capture_;
};

TEST_F(LinkedWatchTest, RepointedDirectoryLinkIsRead) {
  fs::create_directory(dir_.slash() + "v2");
  WriteFileText(dir_.slash() + "v2/config.yaml", "secretkey: v2\n");
  fs::create_directory_symlink("v2", dir_.slash() + "current.tmp");
  // The rename replaces the old link in one step, so "current" exists throughout. Nothing happens
  // to config.yaml itself; only what its path resolves to has changed.
  fs::rename(dir_.slash() + "current.tmp", dir_.slash() + "current");
  ASSERT_TRUE(testwait::WaitUntil([] { return Data.Get("secretkey") == "v2"; }, kWait));
  ASSERT_TRUE(testwait::WaitUntil([&] { return !capture_.Lines().empty(); }, kWait));
  // A later unrelated change proves no second line was pending.
  WriteFileText(dir_.slash() + "v2/config.yaml",
                "secretkey: unseen\n");  // not in the watched directory
  fs::create_directory(dir_.slash() + "v3");
  WriteFileText(dir_.slash() + "v3/config.yaml", "secretkey: v3\n");
  fs::create_directory_symlink("v3", dir_.slash() + "current.tmp");
  fs::rename(dir_.slash() + "current.tmp", dir_.slash() + "current");
  ASSERT_TRUE(testwait::WaitUntil([] { return Data.Get("secretkey") == "v3"; }, kWait));
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture_.Lines().size() >= 2; }, kWait));
  std::string line = "config file changed " + (dir_.slash() + "config.yaml");
  // Two re-pointed links and one write inside v2 give two lines, so the write went unnoticed.
  EXPECT_THAT(capture_.Lines(), ElementsAre(line, line));
}

TEST_F(LinkedWatchTest, RepointedFileLinkIsRead) {
  // The target lies in the watched directory under another name, so writing it must not cause a
  // reading; replacing the link does.
  WriteFileText(dir_.slash() + "direct.yaml", "secretkey: direct\n");
  fs::create_symlink("direct.yaml", dir_.slash() + "config.yaml.tmp");
  fs::rename(dir_.slash() + "config.yaml.tmp", dir_.slash() + "config.yaml");
  ASSERT_TRUE(testwait::WaitUntil([] { return Data.Get("secretkey") == "direct"; }, kWait));
  ASSERT_TRUE(testwait::WaitUntil([&] { return !capture_.Lines().empty(); }, kWait));
  // The new link may be noticed both as a moved-in file and as a new resolution when the
  // events arrive after the rename; every line names the file.
  for (const std::string& line : capture_.Lines()) {
    EXPECT_EQ(line, "config file changed " + (dir_.slash() + "config.yaml"));
  }
}

TEST_F(WatchTest, ReadersRunWhileTheWatchReplacesValues) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Relaxed order is enough, since the flag carries no other data; the joins below make the
      // counts in bad visible.
      while (!stop.load(std::memory_order_relaxed)) {
        // Every version of the file has both keys: no read may find a key missing.
        if (Data.Get("secretkey").empty() || Data.GetInt("tokenExpiration") == 0) {
          bad.fetch_add(1);
        }
      }
    });
  }
  // Starts at 2 because SetUp loaded v1. Neither key is empty or 0 in any version, so such a
  // reading can only mean a missing key.
  for (int i = 2; i <= 20; ++i) {
    std::string v = "v" + std::to_string(i);
    WriteFileText(file_, "secretkey: " + v + "\ntokenExpiration: " + std::to_string(i) + "\n");
    // Waiting for each version keeps a later write from overtaking it, so the readers meet all 19
    // replacements.
    ASSERT_TRUE(Becomes(v));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Data.GetInt("tokenExpiration"), 20);
}

TEST(ConcurrencyTest, ReadersSeeWholeSetsWhileTheyAreReplaced) {
  // At 300 characters the text is far too long for a string's internal buffer, so a value read
  // while it is being replaced or freed would likely match neither a nor b.
  const std::string a(300, 'a'), b(300, 'b');
  const std::string doc_a = "secretkey: " + a + "\ntokenExpiration: 1\n";
  const std::string doc_b = "secretkey: " + b + "\ntokenExpiration: 2\n";
  SetForTesting(doc_a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        // The two lookups are separate and a replacement may fall between them, so a key from one
        // set with minutes from the other is allowed. Each value alone must be a complete one.
        std::string key = Data.Get("secretkey");
        int64_t minutes = Data.GetInt("tokenExpiration");
        if ((key != a && key != b) || (minutes != 1 && minutes != 2)) bad.fetch_add(1);
      }
    });
  }
  // Begins with doc_b, as doc_a is already in place, so that every call changes both values.
  for (int i = 0; i < 2000; ++i) SetForTesting(i % 2 == 0 ? doc_b : doc_a);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace att::config
