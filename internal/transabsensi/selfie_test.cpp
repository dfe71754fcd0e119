#include "internal/transabsensi/selfie.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "tests/support/codec.h"
#include "tests/support/temp_dir.h"

namespace att::transabsensi {
namespace {

namespace fs = std::filesystem;
using e2e::Base64;
using e2e::ReadFileText;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SelfieTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDocument(root_.string() + "/"); }
  void TearDown() override { config::SetForTesting("{}"); }
  void SetDocument(const std::string& doc) {
    doc_ = doc;
    config::SetForTesting(fmt::format("document: \"{}\"\n", doc));
  }

  e2e::TempDir tmp_{"att-selfie"};
  fs::path root_ = tmp_.path();
  std::string doc_;
};

constexpr LocalTime kMarch5{2024, 3, 5, 7, 8, 9};

TEST_F(SelfieTest, NamesComeFromTheOneMoment) {
  auto r = SaveSelfiePhoto("data:image/jpeg;base64,aGVs\r\nbG8=", "clockin_", "ab123", kMarch5);
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->file_name, "clockin_ab123_2024-03-05_07_08_09.jpg");
  EXPECT_EQ(r.value->stored_path, "selfie_attachment/202403/clockin_ab123_2024-03-05_07_08_09.jpg");
  EXPECT_EQ(ReadFileText(doc_ + r.value->stored_path), "hello");

  // Zero padding of every field, and a later month gets its own folder.
  auto late = SaveSelfiePhoto("x,YQ==", "clockout_", "z", LocalTime{2025, 12, 31, 23, 59, 58});
  ASSERT_TRUE(late.value);
  EXPECT_EQ(late.value->stored_path, "selfie_attachment/202512/clockout_z_2025-12-31_23_59_58.jpg");
  EXPECT_EQ(Names(root_ / "selfie_attachment"), (std::vector<std::string>{"202403", "202512"}));
}

TEST_F(SelfieTest, MonthFolderIsMadeOnceWithItsParentsAndReused) {
  SetDocument(root_.string() + "/deep/doc/");
  log::Capture cap;
  ASSERT_TRUE(SaveSelfiePhoto("h,YQ==", "clockin_", "s1", kMarch5).value);
  LocalTime later = kMarch5;
  later.day = 20;
  ASSERT_TRUE(SaveSelfiePhoto("h,Yg==", "clockout_", "s1", later).value);
  const fs::path month = root_ / "deep/doc/selfie_attachment/202403";
  EXPECT_EQ(Names(month), (std::vector<std::string>{"clockin_s1_2024-03-05_07_08_09.jpg",
                                                    "clockout_s1_2024-03-20_07_08_09.jpg"}));
  EXPECT_THAT(cap.Lines(), ::testing::ElementsAre("documentPath: " + month.string() + "/",
                                                  "documentPath: " + month.string() + "/"));
}

TEST_F(SelfieTest, SameNameReplacesTheEarlierFile) {
  ASSERT_TRUE(SaveSelfiePhoto("h,YWFhYWFhYWFh", "clockin_", "s1", kMarch5).value);
  ASSERT_TRUE(SaveSelfiePhoto("h,Yg==", "clockin_", "s1", kMarch5).value);
  EXPECT_EQ(ReadFileText(root_ / "selfie_attachment/202403/clockin_s1_2024-03-05_07_08_09.jpg"),
            "b");
}

TEST_F(SelfieTest, ConcurrentWritersOfOneNameNeverMixBytes) {
  constexpr int kWriters = 12;
  constexpr size_t kSize = 512 * 1024;
  std::vector<std::string> payloads;
  for (int i = 0; i < kWriters; ++i) payloads.push_back("h," + Base64(std::string(kSize, 'a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      if (SaveSelfiePhoto(payloads[i], "clockin_", "s1", kMarch5).value) ++stored;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), kWriters);
  const fs::path month = root_ / "selfie_attachment/202403";
  ASSERT_EQ(Names(month), std::vector<std::string>{"clockin_s1_2024-03-05_07_08_09.jpg"});
  const std::string content = ReadFileText(month / "clockin_s1_2024-03-05_07_08_09.jpg");
  ASSERT_EQ(content.size(), kSize);
  EXPECT_EQ(content, std::string(kSize, content[0]));
}

TEST_F(SelfieTest, StaffNumberCannotLeaveTheMonthFolder) {
  for (const std::string& nip : {std::string("../../etc"), std::string("a/b"), std::string("a\\b"),
                                 std::string("a\0b", 3)}) {
    SCOPED_TRACE(nip);
    log::Capture cap;
    auto r = SaveSelfiePhoto("h,YQ==", "clockin_", nip, kMarch5);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::HasSubstr("staff number"));
    EXPECT_THAT(cap.Lines(), ::testing::ElementsAre("here " + r.error->message()));
  }
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(SelfieTest, FileSystemFailuresAreReportedAndLogged) {
  // The final name is taken by a directory: the photo cannot be put in place and no
  // temporary file is left behind.
  const fs::path month = root_ / "selfie_attachment/202403";
  fs::create_directories(month / "clockin_s1_2024-03-05_07_08_09.jpg");
  {
    log::Capture cap;
    auto r = SaveSelfiePhoto("h,YQ==", "clockin_", "s1", kMarch5);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::EndsWith(": is a directory"));
    EXPECT_EQ(cap.Lines().back(), "here " + r.error->message());
    EXPECT_EQ(Names(month), std::vector<std::string>{"clockin_s1_2024-03-05_07_08_09.jpg"});
  }
  // The document "directory" is a file: nothing can be created below it.
  std::ofstream(root_ / "plain") << "x";
  SetDocument(root_.string() + "/plain/");
  {
    log::Capture cap;
    auto r = SaveSelfiePhoto("h,YQ==", "clockin_", "s1", kMarch5);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "open " + root_.string() +
                                      "/plain/selfie_attachment/202403/"
                                      "clockin_s1_2024-03-05_07_08_09.jpg: not a directory");
    EXPECT_THAT(cap.Lines(), ::testing::ElementsAre("documentPath: " + root_.string() +
                                                        "/plain/selfie_attachment/202403/",
                                                    "here " + r.error->message()));
  }
  // A folder that cannot be made.
  SetDocument("/proc/att-no-such-dir/");
  {
    log::Capture cap;
    auto r = SaveSelfiePhoto("h,YQ==", "clockin_", "s1", kMarch5);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith("mkdir /proc/att-no-such-dir"));
    EXPECT_EQ(cap.Lines().back(), "here " + r.error->message());
  }
}

TEST_F(SelfieTest, PhotoFileStaysOpenUntilItsOwnerGoesAway) {
  auto r = SaveSelfiePhoto("h,YQ==", "clockin_", "s1", kMarch5);
  ASSERT_TRUE(r.value);
  const int fd = r.value->file.fd();
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  r.value.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(LocalNow, ReadsTheLocalTimeZone) {
  const char* old = ::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const LocalTime utc = LocalNow();
  ::setenv("TZ", "XYZ-7", 1);  // seven hours east of UTC
  ::tzset();
  const LocalTime east = LocalNow();
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  const int diff = ((east.hour - utc.hour) * 60 + (east.minute - utc.minute) + 24 * 60) % (24 * 60);
  EXPECT_TRUE(diff == 7 * 60 || diff == 7 * 60 + 1) << diff;
}

}  // namespace
}  // namespace att::transabsensi
