#include "internal/staff/staff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string_view>

#include "internal/staff/quote.h"
#include "internal/staff/statements.h"
#include "lib/graphql/text/pem.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/errors/os_error.h"
#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"

namespace att::staff {
namespace {

using database::Handle;
using database::LogSQL;

constexpr std::string_view kRequiredKeyType = "RSA PRIVATE KEY";

void LogFailedStatement(std::string_view line, std::string_view statement) {
  log::Print(line);
  log::Printf("Executing query: {}\n", statement);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, oserror::PathError("open", path, errno)};
  std::string content;
  char buf[8192];
  Err err;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = oserror::PathError("read", path, errno);
      break;
    }
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return {std::nullopt, std::move(err)};
  return {std::move(content), std::nullopt};
}

// Reads and checks the key file; logs why it fails.
bool ReadKeyFileIsUsable(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (content.error) {
    log::Printf("read key file: {}", content.error->message());
    return false;
  }
  std::optional<text::PemBlock> block = text::DecodePem(*content.value);
  if (!block) {
    log::Print("bad key data: not PEM-encoded");
    return false;
  }
  if (block->type != kRequiredKeyType) {
    log::Printf("unknown key type {}, want {}", Quote(block->type), Quote(kRequiredKeyType));
    return false;
  }
  return true;
}

// What identifies one version of the key file: a file that is rewritten, replaced,
// truncated or has its permissions changed differs in at least one of these.
struct KeyStamp {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};

  bool Same(const std::string& p, const struct stat& st) const {
    return path == p && dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
           ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// The file's timestamps come from a clock that only advances every few milliseconds, so
// two writes in quick succession can leave identical stamps: a version changed less than
// this long before it was read is read again at the next login.
constexpr time_t kSettledSeconds = 2;

std::atomic<KeyClock> key_clock{nullptr};  // nullptr: the system clock

std::time_t KeyNow() {
  const KeyClock clock = key_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : std::time(nullptr);
}

std::mutex key_mu;
KeyStamp key_passed;  // the version that last passed the check; path empty: none

// The deployment check in front of every login; logs why it fails. The file is read and
// decoded again only when it is not the version that last passed (one stat per login
// instead of an open, reads and a PEM decode), so a changed, removed or replaced file
// fails at the next login as before.
bool KeyFileIsUsable() {
  const std::string path = config::Data.Get("privatekey");
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    std::lock_guard<std::mutex> lock(key_mu);
    if (key_passed.Same(path, st)) return true;
  }
  const bool usable = ReadKeyFileIsUsable(path);
  std::lock_guard<std::mutex> lock(key_mu);
  if (usable && regular && st.st_ctim.tv_sec + kSettledSeconds <= KeyNow()) {
    key_passed = KeyStamp{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  } else {
    key_passed = KeyStamp{};
  }
  return usable;
}

}  // namespace

void SetKeyClockForTesting(KeyClock now) { key_clock.store(now, std::memory_order_release); }

Result<model::Staff> Staff::LoginAttendance(const std::string& email,
                                            const std::string& idGoogleSignIn) const {
  model::Staff result;
  if (!KeyFileIsUsable()) return {std::nullopt, Error("INTERNAL_SERVER_ERROR")};

  jwt::GeneratedToken token = jwt::GenerateToken(email, idGoogleSignIn);
  if (token.err) return {std::nullopt, std::move(token.err)};

  std::string login_flag;
  database::Row flag_row = Handle->QueryRow(kLoginFlagStatement, {email});
  LogSQL(kLoginFlagStatement);
  if (Err err = flag_row.Scan(&login_flag)) {
    LogFailedStatement("Error m_staff select isLogin: " + err->message(), kLoginFlagStatement);
    return {std::nullopt, std::move(err)};
  }

  if (login_flag == "N") {
    LogSQL(kStoreTokenStatement);
    if (Handle->Exec(kStoreTokenStatement, {token.token, idGoogleSignIn, email})) {
      return {std::nullopt, Error("UPDATE_TOKEN_FAILED")};
    }
  }

  database::Row record = Handle->QueryRow(kStaffRecordStatement, {idGoogleSignIn, email});
  LogSQL(kStaffRecordStatement);
  if (Err err = record.Scan(&result.StaffID, &result.Nip, &result.Name, &result.Email,
                            &result.PhoneNumber, &result.CompanyID, &result.CompanyName,
                            &result.IsActive, &result.IsLogin, &result.Token,
                            &result.IDGoogleSignIn, &result.CreatedAt, &result.LastUpdatedAt)) {
    LogFailedStatement("Error m_staff select: " + err->message(), kStaffRecordStatement);
    return {std::nullopt, std::move(err)};
  }
  return {std::move(result), std::nullopt};
}

Result<model::LogoutResponse> Staff::LogoutAttendance(const std::string& email,
                                                      const std::string& idGoogleSignIn) const {
  model::LogoutResponse result{"OK", "Logout Berhasil"};

  std::string stored_token;
  database::Row check = Handle->QueryRow(kSignedInTokenStatement, {idGoogleSignIn, email});
  LogSQL(kSignedInTokenStatement);
  if (Err err = check.Scan(&stored_token)) {
    LogFailedStatement("Error m_staff select: " + err->message(), kSignedInTokenStatement);
    return {std::nullopt, std::move(err)};
  }

  LogSQL(kSignOutStatement);
  if (Handle->Exec(kSignOutStatement, {email})) {
    return {std::nullopt, Error("UPDATE_TOKEN_FAILED")};
  }
  return {std::move(result), std::nullopt};
}

}  // namespace att::staff
