#include "internal/staff/staff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "internal/staff/pem.h"
#include "internal/staff/quote.h"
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

constexpr std::string_view kLoginFlagStatement = R"(SELECT
    M_StaffIsLogin
  FROM m_staff
  WHERE M_StaffIsActive = 'Y' AND M_StaffEmail = ?)";

constexpr std::string_view kStoreTokenStatement = R"(UPDATE m_staff
  SET M_StaffToken = ?,
      M_StaffIDGoogleSignIn = ?,
      M_StaffIsLogin = 'Y'
  WHERE M_StaffIsActive = 'Y' AND M_StaffEmail = ?)";

constexpr std::string_view kStaffRecordStatement = R"(SELECT
    M_StaffID,
    M_StaffNIP,
    M_StaffName,
    M_StaffEmail,
    M_StaffNoHp,
    M_CompanyID,
    M_CompanyName,
    M_StaffIsActive,
    M_StaffIsLogin,
    M_StaffToken,
    M_StaffIDGoogleSignIn,
    M_StaffCreated,
    M_StaffLastUpdated
  FROM m_staff
  join m_company ON M_StaffM_CompanyID = M_CompanyID
    AND M_CompanyIsActive = 'Y'
    AND M_StaffIsActive = 'Y'
    AND M_StaffIDGoogleSignIn = ?
    AND M_StaffEmail = ?)";

constexpr std::string_view kSignedInTokenStatement = R"(SELECT
    M_StaffToken
  FROM m_staff
  join m_company ON M_StaffM_CompanyID = M_CompanyID
    AND M_CompanyIsActive = 'Y'
    AND M_StaffIsActive = 'Y'
    AND M_StaffIsLogin = 'Y'
    AND M_StaffIDGoogleSignIn = ?
    AND M_StaffEmail = ?)";

constexpr std::string_view kSignOutStatement = R"(UPDATE m_staff
  SET M_StaffToken = NULL,
      M_StaffIsLogin = 'N'
  WHERE M_StaffIsActive = 'Y' AND M_StaffEmail = ?)";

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
