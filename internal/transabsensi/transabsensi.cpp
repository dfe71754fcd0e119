#include "internal/transabsensi/transabsensi.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "internal/transabsensi/statements.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace att::transabsensi {
namespace {

using database::Handle;
using database::LogSQL;

void LogFailedStatement(std::string_view line, std::string_view statement) {
  log::Print(line);
  log::Printf("Executing query: {}\n", statement);
}

// The shortest decimal text that reads back to `v`, in positional notation (no exponent,
// no trailing zeros, no point for whole values): 150.25, 100, 1e21 as 1 and 21 zeros.
std::string FormatDistance(double v) {
  char buf[512];  // the largest double needs 309 digits before the point
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

// The attendance types differ only in these.
struct AttendanceKind {
  std::string_view type_id;
  std::string_view photo_prefix;
  std::string_view success_message;
};

constexpr AttendanceKind kClockIn{"1", "clockin_", "Proses Absensi Masuk Berhasil"};
constexpr AttendanceKind kClockOut{"2", "clockout_", "Proses Absensi Pulang Berhasil"};

Result<model::TransAbsensiResponse> RecordAttendance(const AttendanceKind& kind,
                                                     const model::ClockInput& in,
                                                     const Clock& clock) {
  std::string stored_token, staff_number;
  database::Row row = Handle->QueryRow(
      kTokenAndNipStatement,
      {std::string(in.token), std::string(in.staff_id), std::string(in.company_id)});
  LogSQL(kTokenAndNipStatement);
  if (Err err = row.Scan(&stored_token, &staff_number)) {
    LogFailedStatement("Error m_staff select token: " + err->message(), kTokenAndNipStatement);
    return {std::nullopt, std::move(err)};
  }
  if (stored_token.empty()) {
    LogFailedStatement("Error Token Kosong, Silahkan Login Dulu: <nil>", kTokenAndNipStatement);
    return {};
  }

  model::TransAbsensiResponse result{std::string(), std::string()};
  const LocalTime moment = clock();
  const std::string clock_time =
      fmt::format("{:02d}:{:02d}:{:02d}", moment.hour, moment.minute, moment.second);

  // Declared before the insert so that the photo file stays open until this returns.
  std::optional<StoredPhoto> photo;
  if (in.is_selfie == "TRUE") {
    Result<StoredPhoto> saved = SaveSelfiePhoto(in.selfie, kind.photo_prefix, staff_number, moment);
    if (saved.error) return {std::nullopt, std::move(saved.error)};
    if (!saved.value) return {std::move(result), std::nullopt};
    photo = std::move(saved.value);
  }
  const std::string file_name = photo ? photo->file_name : std::string();
  const std::string stored_path = photo ? photo->stored_path : std::string();

  if (Err err = Handle->Exec(
          kInsertStatement,
          {std::string(kind.type_id), std::string(in.staff_id), std::string(in.company_id),
           clock_time, std::string(in.latitude), std::string(in.longitude),
           std::string(in.distance), file_name, stored_path, std::string("Y")})) {
    return {std::nullopt, std::move(err)};
  }
  result.Status = "OK";
  result.Message = std::string(kind.success_message);
  return {std::move(result), std::nullopt};
}

}  // namespace

Result<model::TransAbsensiCheckDistanceResponse> TransAbsensiCheckDistanceResponse::CheckDistance(
    const std::string& /*M_StaffID*/, const std::string& M_CompanyID,
    const std::string& CurrentLatitude, const std::string& CurrentLongitude) const {
  std::string company_latitude, company_longitude;
  int64_t max_distance = 0;
  database::Row company = Handle->QueryRow(kCompanyStatement, {M_CompanyID});
  LogSQL(kCompanyStatement);
  if (Err err = company.Scan(&company_latitude, &company_longitude, &max_distance)) {
    LogFailedStatement("Error m_company select max distance: " + err->message(), kCompanyStatement);
    return {std::nullopt, std::move(err)};
  }

  double current_distance = 0;
  database::Row distance = Handle->QueryRow(
      kDistanceStatement, {CurrentLatitude, CurrentLongitude, company_latitude, company_longitude});
  LogSQL(kDistanceStatement);
  if (Err err = distance.Scan(&current_distance)) {
    LogFailedStatement("Error m_staff select: " + err->message(), kDistanceStatement);
    return {std::nullopt, std::move(err)};
  }

  std::string range_status;
  database::Row range = Handle->QueryRow(
      kRangeStatement,
      {CurrentLatitude, CurrentLongitude, company_latitude, company_longitude, max_distance});
  LogSQL(kRangeStatement);
  if (Err err = range.Scan(&range_status)) {
    LogFailedStatement("Error m_staff select: " + err->message(), kRangeStatement);
    return {std::nullopt, std::move(err)};
  }

  const std::string max_text = std::to_string(max_distance);
  const std::string current_text = FormatDistance(current_distance);
  model::TransAbsensiCheckDistanceResponse result;
  result.Status = "OK";
  if (range_status == "range") {
    result.Message = "Masih dalam jarak absensi";
    result.Selfie = "FALSE";
  } else {
    result.Message = "Max Distance : " + max_text + " meter. Current Distance: " + current_text +
                     ". Jauh dari area absensi, perlu foto selfie";
    result.Selfie = "TRUE";
  }
  result.MaxDistance = max_text;
  result.CurrentDistance = current_text;
  result.Unit = "m";
  return {std::move(result), std::nullopt};
}

Result<model::TransAbsensiCheckTimeAttendanceResponse>
TransAbsensiCheckTimeAttendanceResponse::CheckTimeAttendance(const std::string& M_StaffID,
                                                             const std::string& M_CompanyID,
                                                             const std::string& token) const {
  std::string stored_token;
  database::Row row = Handle->QueryRow(kTokenStatement, {token, M_StaffID, M_CompanyID});
  LogSQL(kTokenStatement);
  if (Err err = row.Scan(&stored_token)) {
    LogFailedStatement("Error m_staff select token: " + err->message(), kTokenStatement);
    return {std::nullopt, std::move(err)};
  }
  if (stored_token.empty()) {
    LogFailedStatement("Error Token Kosong, Silahkan Login Dulu: <nil>", kTokenStatement);
    return {};
  }

  LogSQL(kDayStatement, M_StaffID, M_CompanyID);
  database::Rows rows = Handle->Query(kDayStatement, {M_StaffID, M_CompanyID});
  // The pool fetches the whole result before returning, so a failure while fetching is
  // reported here too, as a failed query; the check after the loop guards the Rows contract.
  if (rows.Err()) {
    Err err = rows.Err();
    LogFailedStatement("Error m_company select jam_clock_in dan jam_clock_out: " + err->message(),
                       kDayStatement);
    return {std::nullopt, std::move(err)};
  }

  struct Attendance {
    std::string type_id;
    std::string clock;
  };
  std::vector<Attendance> day;
  while (rows.Next()) {
    Attendance a;
    if (Err err = rows.Scan(&a.type_id, &a.clock)) {
      log::Printf("Error scanning row: {}", err->message());
      return {std::nullopt, std::move(err)};
    }
    day.push_back(std::move(a));
  }
  if (Err err = rows.Err()) {
    log::Printf("Error after iterating rows attendance : {}", err->message());
    return {std::nullopt, std::move(err)};
  }
  rows.Close();

  model::TransAbsensiCheckTimeAttendanceResponse result;
  result.Status = "OK";
  std::string clock_in, clock_out;
  std::string clocked_in = "FALSE", clocked_out = "FALSE";
  if (day.empty()) {
    log::Print("Error Data Tidak Ada: <nil>");
    result.Message = "Belum Ada Absen";
  } else {
    for (const Attendance& a : day) {
      if (a.type_id == "1") {
        clock_in = a.clock;
        clocked_in = "TRUE";
      } else if (a.type_id == "2") {
        clock_out = a.clock;
        clocked_out = "TRUE";
      }
    }
    result.Message = "Sudah Ada Absen";
  }
  result.JamClockIn = clock_in;
  result.JamClockOut = clock_out;
  result.IsAbsenClockIn = clocked_in;
  result.IsAbsenClockOut = clocked_out;
  return {std::move(result), std::nullopt};
}

Result<model::TransAbsensiResponse> TransAbsensiResponse::ClockInAbsensi(
    const model::ClockInput& in, const Clock& clock) const {
  return RecordAttendance(kClockIn, in, clock);
}

Result<model::TransAbsensiResponse> TransAbsensiResponse::ClockOutAbsensi(
    const model::ClockInput& in, const Clock& clock) const {
  return RecordAttendance(kClockOut, in, clock);
}

}  // namespace att::transabsensi
