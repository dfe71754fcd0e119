// The statement texts of the attendance services: constants only, so that the tests and
// the database-ceiling benchmark run and expect exactly what the services run and log
// (the services log each text as it stands, line breaks included). Include it through
// the att_transabsensi_statements target.
#ifndef ATT_INTERNAL_TRANSABSENSI_STATEMENTS_H_
#define ATT_INTERNAL_TRANSABSENSI_STATEMENTS_H_

#include <string_view>

namespace att::transabsensi {

constexpr std::string_view kCompanyStatement = R"(SELECT
    M_CompanyLatitude,
    M_CompanyLongitude,
    M_CompanyMaxDistance
  FROM m_company
  WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?)";

constexpr std::string_view kDistanceStatement = "SELECT distance_v2(?, ?, ?, ?)";

constexpr std::string_view kRangeStatement = R"(SELECT
    IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status)";

constexpr std::string_view kTokenStatement = R"(SELECT
    M_StaffToken
  FROM m_staff
  WHERE M_StaffIsActive = 'Y'
    AND M_StaffToken = ?
    AND M_StaffID = ?
    AND M_StaffM_CompanyID = ?)";

constexpr std::string_view kTokenAndNipStatement = R"(SELECT
    M_StaffToken,
    LOWER(M_StaffNIP) AS M_StaffNIP
  FROM m_staff
  WHERE M_StaffIsActive = 'Y'
    AND M_StaffToken = ?
    AND M_StaffID = ?
    AND M_StaffM_CompanyID = ?)";

constexpr std::string_view kDayStatement = R"(SELECT
    T_TransactionM_AbsensiTypeID,
    DATE_FORMAT(T_TransactionClockAbsensi,'%H:%i') as T_TransactionClockAbsensi
  FROM t_transaction
  WHERE T_TransactionIsActive = 'Y'
    AND T_TransactionM_AbsensiTypeID IN (1, 2)
    AND T_TransactionM_StaffID = ?
    AND T_TransactionM_CompanyID = ?
    AND T_TransactionDate BETWEEN DATE_FORMAT(NOW(), "%Y-%m-%d 01:00:00")
                              AND DATE_FORMAT(NOW(), "%Y-%m-%d 23:00:00")
  ORDER BY T_TransactionM_AbsensiTypeID ASC)";

constexpr std::string_view kInsertStatement = R"(INSERT INTO t_transaction (
    T_TransactionM_AbsensiTypeID,
    T_TransactionM_StaffID,
    T_TransactionM_CompanyID,
    T_TransactionClockAbsensi,
    T_TransactionDate,
    T_TransactionCurrentLatitude,
    T_TransactionCurrentLongitude,
    T_TransactionCurrentDistance,
    T_TransactionFileName,
    T_TransactionSelfiePhotoPath,
    T_TransactionIsActive,
    T_TransactionCreated
  ) VALUES ( ?, ?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?, NOW() ))";

}  // namespace att::transabsensi

#endif  // ATT_INTERNAL_TRANSABSENSI_STATEMENTS_H_
