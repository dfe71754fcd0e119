#include "internal/staff/staff.h"

#include <stdexcept>

#include "graph/resolver/resolver.h"

namespace att::resolver {

Result<model::Staff> mutationResolver::LoginAttendance(const ContextPtr& /*ctx*/,
                                                       const std::string& email,
                                                       const std::string& id_google_sign_in) {
  return staff::Staff{}.LoginAttendance(email, id_google_sign_in);
}

Result<model::LogoutResponse> mutationResolver::LogoutAttendance(
    const ContextPtr& /*ctx*/, const std::string& email, const std::string& id_google_sign_in) {
  return staff::Staff{}.LogoutAttendance(email, id_google_sign_in);
}

// The staff directory has no service behind it yet.

Result<model::Staff> queryResolver::SearchStaffByEmail(const ContextPtr& /*ctx*/,
                                                       const std::string& /*email*/) {
  throw std::runtime_error("not implemented: SearchStaffByEmail - searchStaffByEmail");
}

Result<model::Staff> queryResolver::StaffGetByStaffID(const ContextPtr& /*ctx*/,
                                                      const std::string& /*staff_id*/) {
  throw std::runtime_error("not implemented: StaffGetByStaffID - staffGetByStaffId");
}

Result<std::vector<std::optional<model::Staff>>> queryResolver::StaffListBySearch(
    const ContextPtr& /*ctx*/, const std::optional<std::string>& /*search*/,
    std::optional<int64_t> /*page*/, std::optional<int64_t> /*maxPerPage*/) {
  throw std::runtime_error("not implemented: StaffListBySearch - staffListBySearch");
}

}  // namespace att::resolver
