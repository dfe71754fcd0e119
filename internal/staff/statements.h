// The statement texts of staff login and logout: constants only, so that the tests and
// the database-ceiling benchmark run and expect exactly what the service runs and logs
// (the service logs each text as it stands, line breaks included). Include it through the
// att_staff_statements target.
#ifndef ATT_INTERNAL_STAFF_STATEMENTS_H_
#define ATT_INTERNAL_STAFF_STATEMENTS_H_

#include <string_view>

namespace att::staff {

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

}  // namespace att::staff

#endif  // ATT_INTERNAL_STAFF_STATEMENTS_H_
