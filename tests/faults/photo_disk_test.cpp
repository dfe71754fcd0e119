// A clock-in with a selfie when the photo disk is full or read-only: the client gets the
// file system's error, no row is inserted, no partial or temporary file is left, and the
// same clock-in succeeds once the disk is usable again.
//
// Full and read-only disks are small mounts (tmpfs, read-only bind mounts), so these run
// as root; without root the read-only case falls back to permission bits and the full
// disk case is skipped.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/e2e/services/svc_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"
#include "tests/support/wall_clock.h"

namespace att::faults {
namespace {

namespace fs = std::filesystem;

class PhotoDiskTest : public ServerOnTestDb {
 protected:
  void SetUp() override {
    ServerOnTestDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    staff_ = Staff(1)[0];
    e2e::KeepAliveClient http(server_->port());
    Answer a = Call(http, "loginAttendance", LoginBody(staff_));
    ASSERT_EQ(a.outcome, Outcome::kOk) << a.body;
    token_ = a.token;
  }

  void TearDown() override {
    server_.reset();
    while (!mounts_.empty()) {
      ::umount2(mounts_.back().c_str(), MNT_DETACH);
      mounts_.pop_back();
    }
    ServerOnTestDb::TearDown();
  }

  // mount(2) with the mount point remembered for TearDown.
  void Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
             const char* data) {
    ASSERT_EQ(::mount(source, target.c_str(), type, flags, data), 0)
        << "mount " << target << ": " << std::strerror(errno);
    if ((flags & MS_REMOUNT) == 0) mounts_.push_back(target);
  }
  void Unmount(const std::string& target) {
    ASSERT_EQ(::umount2(target.c_str(), 0), 0) << std::strerror(errno);
    std::erase(mounts_, target);
  }

  std::string MonthDir() const {
    return work_.document() + "selfie_attachment/" + MonthFolder(testclock::WallSeconds()) + "/";
  }

  Answer ClockIn(const std::string& tag, const std::string& photo) {
    e2e::KeepAliveClient http(server_->port());
    return Call(http, "mutationClockInAttendance",
                ClockBody(true, staff_, token_, tag, e2e::svc::DataUrl(photo)));
  }

  std::string RowCount(const std::string& tag) {
    return *db().QueryValue(
        "SELECT COUNT(*) FROM t_transaction WHERE T_TransactionCurrentDistance = " + Q(tag));
  }

  // The clock-in failed as it should: an error whose text starts with `prefix` and ends
  // with `reason`, no row, and nothing but `allowed` files below the document folder.
  void ExpectRefused(const Answer& a, const std::string& tag, const std::string& prefix,
                     const std::string& reason, const std::vector<std::string>& allowed) {
    EXPECT_EQ(a.outcome, Outcome::kError) << a.body;
    EXPECT_EQ(a.message.rfind(prefix, 0), 0u) << a.message;
    EXPECT_TRUE(a.message.ends_with(": " + reason)) << a.message;
    EXPECT_EQ(RowCount(tag), "0");
    EXPECT_EQ(e2e::svc::FilesBelow(work_.document()), allowed);
    EXPECT_TRUE(e2e::ProcessAlive(pid_)) << server_->Stderr();
  }

  void ExpectStored(const std::string& tag, const std::string& photo) {
    Answer a = ClockIn(tag, photo);
    ASSERT_EQ(a.outcome, Outcome::kOk) << a.body;
    auto path = db().QueryValue(
        "SELECT T_TransactionSelfiePhotoPath FROM t_transaction WHERE "
        "T_TransactionCurrentDistance = " +
        Q(tag));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(e2e::ReadFileText(work_.document() + *path), photo);
  }

  StaffMember staff_;
  std::string token_;
  std::vector<std::string> mounts_;
};

// Fills the file system of `dir` with one file, leaving `spare` bytes; returns its path.
std::string Fill(const std::string& dir, off_t spare) {
  std::string path = dir + "filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string block(4096, 'x');
  off_t size = 0;
  while (true) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
    size += n;
  }
  if (::ftruncate(fd, size > spare ? size - spare : 0) != 0) size = 0;
  ::close(fd);
  return path;
}

TEST_F(PhotoDiskTest, FullDiskRefusesTheClockInAndLeavesNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs a small tmpfs mount: run as root";
  Mount("tmpfs", work_.document(), "tmpfs", 0, "size=64k,mode=0755");
  fs::create_directories(MonthDir());
  const std::string photo = PhotoBytes(40000, 1);
  // Cases: no byte fits, and a part fits (the write fails half-way).
  for (off_t spare : {off_t{0}, off_t{8192}}) {
    SCOPED_TRACE(fmt::format("{} bytes free", spare));
    std::string filler = Fill(work_.document(), spare);
    std::string tag = fmt::format("full-{}", spare);
    ExpectRefused(ClockIn(tag, photo), tag, "write " + MonthDir() + "clockin_nip1_",
                  "no space left on device", {"filler"});
    fs::remove(filler);
  }
  ExpectStored("after-full", photo);
}

TEST_F(PhotoDiskTest, ReadOnlyMonthFolderRefusesTheClockIn) {
  fs::create_directories(MonthDir());
  std::string reason;
  if (::geteuid() == 0) {
    // Root ignores permission bits: a read-only bind mount of the folder.
    Mount(MonthDir().c_str(), MonthDir(), nullptr, MS_BIND, nullptr);
    Mount(nullptr, MonthDir(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    reason = "read-only file system";
  } else {
    fs::permissions(MonthDir(), fs::perms(0555));
    reason = "permission denied";
  }
  ExpectRefused(ClockIn("ro", PhotoBytes(2000, 2)), "ro", "open " + MonthDir() + "clockin_nip1_",
                reason, {});
  if (::geteuid() == 0) {
    Unmount(MonthDir());
  } else {
    fs::permissions(MonthDir(), fs::perms(0755));
  }
  ExpectStored("after-ro", PhotoBytes(2000, 3));
}

TEST_F(PhotoDiskTest, ReadOnlyDocumentFolderRefusesTheMonthFolder) {
  std::string reason;
  if (::geteuid() == 0) {
    Mount("tmpfs", work_.document(), "tmpfs", MS_RDONLY, "size=64k,mode=0755");
    reason = "read-only file system";
  } else {
    fs::permissions(work_.document(), fs::perms(0555));
    reason = "permission denied";
  }
  ExpectRefused(ClockIn("ro-doc", PhotoBytes(2000, 4)), "ro-doc",
                "mkdir " + work_.document() + "selfie_attachment", reason, {});
  if (::geteuid() == 0) {
    Unmount(work_.document());
  } else {
    fs::permissions(work_.document(), fs::perms(0755));
  }
  ExpectStored("after-ro-doc", PhotoBytes(2000, 5));
}

}  // namespace
}  // namespace att::faults
