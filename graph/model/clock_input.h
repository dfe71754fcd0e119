// The arguments of a clock-in or clock-out (mutationClockInAttendance and
// mutationClockOutAttendance take the same eight), as one record that every layer passes
// on whole. The members are views into the operation's coerced arguments: the record is
// valid while the field runs and must not be kept past it. Views keep a selfie of many
// megabytes from being copied on its way to the service.
//
//   model::ClockInput in{"S1", "C1", "-6.2", "106.8", "12.5", "", "tok", "FALSE"};
//   transabsensi::TransAbsensiResponse{}.ClockInAbsensi(in);
#ifndef ATT_GRAPH_MODEL_CLOCK_INPUT_H_
#define ATT_GRAPH_MODEL_CLOCK_INPUT_H_

#include <string_view>

namespace att::model {

struct ClockInput {
  std::string_view staff_id;    // T_TransactionM_StaffID
  std::string_view company_id;  // T_TransactionM_CompanyID
  std::string_view latitude;    // T_TransactionCurrentLatitude
  std::string_view longitude;   // T_TransactionCurrentLongitude
  std::string_view distance;    // T_TransactionCurrentDistance
  std::string_view selfie;      // T_TransactionSelfiePhoto; empty when absent or null
  std::string_view token;       // token
  std::string_view is_selfie;   // isSelfie
};

}  // namespace att::model

#endif  // ATT_GRAPH_MODEL_CLOCK_INPUT_H_
