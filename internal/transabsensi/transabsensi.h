// Attendance services: the distance check, today's attendance times, and clock in / clock
// out. Each service is a method of a record type with the fields of the model record of
// the same name; the methods never read those fields, so callers make an empty record per
// call and may run any number of calls at once.
#ifndef ATT_INTERNAL_TRANSABSENSI_TRANSABSENSI_H_
#define ATT_INTERNAL_TRANSABSENSI_TRANSABSENSI_H_

#include <string>

#include "graph/model/clock_input.h"
#include "graph/model/models_gen.h"
#include "internal/transabsensi/selfie.h"
#include "pkg/errors/errors.h"

namespace att::transabsensi {

struct TransAbsensiCheckDistanceResponse : model::TransAbsensiCheckDistanceResponse {
  // Whether the position lies strictly within the active company's radius, computed by
  // the database's distance_v2. Fails with the database's error, e.g. "sql: no rows in
  // result set" for a company id that names no active company. M_StaffID is not used.
  Result<model::TransAbsensiCheckDistanceResponse> CheckDistance(
      const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) const;
};

struct TransAbsensiCheckTimeAttendanceResponse : model::TransAbsensiCheckTimeAttendanceResponse {
  // Today's (database date, 01:00 to 23:00) clock-in and clock-out of the staff member
  // whose stored token equals `token`. Returns neither record nor error when the stored
  // token is empty.
  Result<model::TransAbsensiCheckTimeAttendanceResponse> CheckTimeAttendance(
      const std::string& M_StaffID, const std::string& M_CompanyID, const std::string& token) const;
};

struct TransAbsensiResponse : model::TransAbsensiResponse {
  // Records a clock-in (type 1) or clock-out (type 2) of `in` (a view of the field's
  // arguments, read only during the call). A selfie is stored only when
  // isSelfie is exactly "TRUE"; a selfie without a data part gives a record with empty
  // status and message and no error, and nothing is inserted. Returns neither record nor
  // error when the stored token is empty. `clock` is read exactly once.
  Result<model::TransAbsensiResponse> ClockInAbsensi(const model::ClockInput& in,
                                                     const Clock& clock = LocalNow) const;

  Result<model::TransAbsensiResponse> ClockOutAbsensi(const model::ClockInput& in,
                                                      const Clock& clock = LocalNow) const;
};

}  // namespace att::transabsensi

#endif  // ATT_INTERNAL_TRANSABSENSI_TRANSABSENSI_H_
