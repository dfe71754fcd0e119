// The compiled-in version is the project's, and the build id is the commit the sources
// are at (or "unknown" where git cannot tell). A binary built before the latest commit
// is skipped with a note rather than failed: the id was right when it was built.
#include "pkg/buildinfo/buildinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

namespace att::build {
namespace {

// Standard output of a git command run in the source tree, or nullopt when it fails.
std::optional<std::string> Git(const std::string& args) {
  std::string cmd = std::string("git -C '") + ATT_SOURCE_DIR + "' " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[128];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(BuildInfoTest, VersionIsTheProjectVersion) {
  EXPECT_EQ(Version(), ATT_EXPECTED_VERSION);
  EXPECT_TRUE(std::regex_match(std::string(Version()), std::regex(R"(\d+\.\d+\.\d+)")))
      << Version();
}

TEST(BuildInfoTest, BuildIdIsTheCommitOfTheSources) {
  EXPECT_TRUE(std::regex_match(std::string(BuildId()), std::regex("unknown|[0-9a-f]{4,40}")))
      << BuildId();
  std::optional<std::string> head = Git("rev-parse --short HEAD");
  if (!head) {
    EXPECT_EQ(BuildId(), "unknown");
    return;
  }
  ASSERT_NE(BuildId(), "unknown") << "git knows the commit (" << *head << "), the build did not";
  if (BuildId() == *head) return;
  // Committed since the last build: the id must still name a commit of this history.
  ASSERT_TRUE(Git("merge-base --is-ancestor " + std::string(BuildId()) + " HEAD"))
      << BuildId() << " is not a commit before " << *head;
  GTEST_SKIP() << "built at " << BuildId() << ", sources now at " << *head << ": rebuild";
}

}  // namespace
}  // namespace att::build
