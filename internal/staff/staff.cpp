#include "internal/staff/staff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "internal/staff/pem.h"
#include "internal/staff/quote.h"
#include "internal/staff/statements.h"
#include "internal/transabsensi/os_error.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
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

// The deployment check in front of every login; logs why it fails.
bool KeyFileIsUsable() {
  Result<std::string> content = ReadWholeFile(config::Data.Get("privatekey"));
  if (content.error) {
    log::Printf("read key file: {}", content.error->message());
    return false;
  }
  std::optional<pem::Block> block = pem::Decode(*content.value);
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

}  // namespace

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
