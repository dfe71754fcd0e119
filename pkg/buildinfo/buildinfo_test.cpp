// The compiled-in version is the project's, and the build id is the commit the sources
// are at (or "unknown" where git cannot tell), so a stale id after a commit shows up.
#include "pkg/buildinfo/buildinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace att::build {
namespace {

std::string GitShortHead() {
  std::string cmd =
      std::string("git -C '") + ATT_SOURCE_DIR + "' rev-parse --short HEAD 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[128];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(BuildInfoTest, VersionIsTheProjectVersion) {
  EXPECT_EQ(Version(), ATT_EXPECTED_VERSION);
  EXPECT_TRUE(std::regex_match(std::string(Version()), std::regex(R"(\d+\.\d+\.\d+)")))
      << Version();
}

TEST(BuildInfoTest, BuildIdIsTheCommitOfTheSources) {
  std::string head = GitShortHead();
  if (head.empty()) {
    EXPECT_EQ(BuildId(), "unknown");
  } else {
    EXPECT_EQ(BuildId(), head) << "rebuild after committing: the binary names another commit";
  }
  EXPECT_TRUE(std::regex_match(std::string(BuildId()), std::regex("unknown|[0-9a-f]{4,40}")))
      << BuildId();
}

}  // namespace
}  // namespace att::build
