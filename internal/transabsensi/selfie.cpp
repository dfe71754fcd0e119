#include "internal/transabsensi/selfie.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>

#include "lib/graphql/text/base64.h"
#include "pkg/config/config.h"
#include "pkg/errors/os_error.h"
#include "pkg/log/log.h"

namespace att::transabsensi {
namespace {

// Creates `path` and every missing parent with mode 0777 (less the umask). A directory
// that exists already, or that a concurrent caller creates meanwhile, counts as success.
Err MkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return oserror::PathError("mkdir", path, ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Err err = MkdirAll(path.substr(0, j - 1))) return err;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return oserror::PathError("mkdir", path, e);
  }
  return std::nullopt;
}

// The decoded photo goes to its file in pieces of this size.
constexpr size_t kWritePieceBytes = size_t{1} << 20;

Err WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return oserror::PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// A name in the target folder that no other writer uses, so a photo is only ever seen
// under its real name once it is whole.
std::string TempNameFor(const std::string& dir, const std::string& file_name,
                        std::mt19937_64& rng) {
  return fmt::format("{}.{}.{:016x}.tmp", dir, file_name, rng());
}

// Opens a fresh temporary file beside the final one.
Result<std::pair<PhotoFile, std::string>> CreateTemp(const std::string& dir,
                                                     const std::string& file_name,
                                                     const std::string& full_path) {
  std::random_device rd;
  std::mt19937_64 rng((uint64_t{rd()} << 32) ^ rd());
  for (int attempt = 0;; ++attempt) {
    std::string tmp = TempNameFor(dir, file_name, rng);
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {std::make_pair(PhotoFile(fd), std::move(tmp)), std::nullopt};
    if (errno == EEXIST && attempt < 16) continue;
    return {std::nullopt, oserror::PathError("open", full_path, errno)};
  }
}

// How a photo's bad base64 has always been reported: the offset of the first fault.
Error Base64Error(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

Error Fail(Error err) {
  log::Printf("here {}", err.message());
  return err;
}

}  // namespace

LocalTime LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

PhotoFile& PhotoFile::operator=(PhotoFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PhotoFile::~PhotoFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<StoredPhoto> SaveSelfiePhoto(std::string_view selfie, std::string_view prefix,
                                    std::string_view staff_number, const LocalTime& moment) {
  // The data part runs from the first comma to the second one (or the end).
  const size_t first_comma = selfie.find(',');
  if (first_comma == std::string_view::npos) {
    log::Print("Eror Tidak Sesuai Format <nil>");
    return {};
  }
  std::string_view data = selfie.substr(first_comma + 1);
  if (const size_t second = data.find(','); second != std::string_view::npos) {
    data = data.substr(0, second);
  }

  const std::string timestamp =
      fmt::format("{:04d}-{:02d}-{:02d}_{:02d}_{:02d}_{:02d}", moment.year, moment.month,
                  moment.day, moment.hour, moment.minute, moment.second);
  const std::string month_folder = fmt::format("{:04d}{:02d}", moment.year, moment.month);
  const std::string file_name = fmt::format("{}{}_{}.jpg", prefix, staff_number, timestamp);
  const std::string relative_dir = "selfie_attachment/" + month_folder + "/";
  const std::string dir = config::Data.Get("document") + relative_dir;

  // The staff number comes from the database, but it must still never steer the file out
  // of the month folder.
  if (staff_number.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      file_name == "." || file_name == "..") {
    return {std::nullopt,
            Fail(Error("staff number unusable in a photo file name: it contains \"/\", "
                       "\"\\\" or NUL"))};
  }

  log::Printf("documentPath: {}", dir);

  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    if (Err err = MkdirAll(dir)) return {std::nullopt, Fail(std::move(*err))};
  }

  const std::string full_path = dir + file_name;

  // The whole text is checked first, so that a bad one fails before any file exists;
  // then it is decoded straight into the file a piece at a time, so the decoded photo is
  // never held whole beside its text.
  if (auto bad = text::CheckStd(data)) return {std::nullopt, Fail(Base64Error(*bad))};

  auto created = CreateTemp(dir, file_name, full_path);
  if (created.error) return {std::nullopt, Fail(std::move(*created.error))};
  PhotoFile file = std::move(created.value->first);
  const std::string tmp_path = std::move(created.value->second);

  Err err;
  if (auto bad = text::DecodeStdTo(data, kWritePieceBytes, [&](std::string_view piece) {
        err = WriteAll(file.fd(), piece, full_path);
        return !err;
      })) {
    err = Base64Error(*bad);
  }
  if (!err && ::fsync(file.fd()) != 0) err = oserror::PathError("sync", full_path, errno);
  if (!err && ::rename(tmp_path.c_str(), full_path.c_str()) != 0) {
    err = Error(fmt::format("rename {} {}: {}", tmp_path, full_path, oserror::Reason(errno)));
  }
  if (err) {
    ::unlink(tmp_path.c_str());
    return {std::nullopt, Fail(std::move(*err))};
  }
  return {StoredPhoto{file_name, relative_dir + file_name, std::move(file)}, std::nullopt};
}

}  // namespace att::transabsensi
