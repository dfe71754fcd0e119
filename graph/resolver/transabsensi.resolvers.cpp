#include "internal/transabsensi/transabsensi.h"

#include "graph/resolver/resolver.h"

namespace att::resolver {
namespace {

// The selfie is passed on as it is: value_or would copy a text of up to tens of megabytes.
const std::string& OrEmpty(const std::optional<std::string>& text) {
  static const std::string kEmpty;
  return text ? *text : kEmpty;
}

}  // namespace

Result<model::TransAbsensiCheckDistanceResponse> queryResolver::QueryCheckDistance(
    const ContextPtr& /*ctx*/, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& CurrentLatitude, const std::string& CurrentLongitude) {
  return transabsensi::TransAbsensiCheckDistanceResponse{}.CheckDistance(
      M_StaffID, M_CompanyID, CurrentLatitude, CurrentLongitude);
}

Result<model::TransAbsensiCheckTimeAttendanceResponse> queryResolver::QueryCheckTimeAttendance(
    const ContextPtr& /*ctx*/, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& token) {
  return transabsensi::TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance(
      M_StaffID, M_CompanyID, token);
}

Result<model::TransAbsensiResponse> mutationResolver::MutationClockInAttendance(
    const ContextPtr& /*ctx*/, const std::string& T_TransactionM_StaffID,
    const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
    const std::string& T_TransactionCurrentLongitude,
    const std::string& T_TransactionCurrentDistance,
    const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
    const std::string& isSelfie) {
  return transabsensi::TransAbsensiResponse{}.ClockInAbsensi(
      T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
      T_TransactionCurrentLongitude, T_TransactionCurrentDistance,
      OrEmpty(T_TransactionSelfiePhoto), token, isSelfie);
}

Result<model::TransAbsensiResponse> mutationResolver::MutationClockOutAttendance(
    const ContextPtr& /*ctx*/, const std::string& T_TransactionM_StaffID,
    const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
    const std::string& T_TransactionCurrentLongitude,
    const std::string& T_TransactionCurrentDistance,
    const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
    const std::string& isSelfie) {
  return transabsensi::TransAbsensiResponse{}.ClockOutAbsensi(
      T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
      T_TransactionCurrentLongitude, T_TransactionCurrentDistance,
      OrEmpty(T_TransactionSelfiePhoto), token, isSelfie);
}

}  // namespace att::resolver
