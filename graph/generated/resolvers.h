// The resolver interfaces that follow from the schema's root fields: one method per field,
// the request context first, then one parameter per argument in declaration order. Each
// method returns a record (or list) or nothing, and an error or none.
#ifndef ATT_GRAPH_GENERATED_RESOLVERS_H_
#define ATT_GRAPH_GENERATED_RESOLVERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/models_gen.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"

namespace att::generated {

class QueryResolver {
 public:
  virtual ~QueryResolver() = default;
  virtual Result<model::Staff> SearchStaffByEmail(const ContextPtr& ctx,
                                                  const std::string& email) = 0;
  virtual Result<model::Staff> StaffGetByStaffID(const ContextPtr& ctx,
                                                 const std::string& staff_id) = 0;
  // An element that is absent stands for a missing record in the list.
  virtual Result<std::vector<std::optional<model::Staff>>> StaffListBySearch(
      const ContextPtr& ctx, const std::optional<std::string>& search,
      std::optional<int64_t> page, std::optional<int64_t> maxPerPage) = 0;
  virtual Result<model::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const ContextPtr& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) = 0;
  virtual Result<model::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const ContextPtr& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& token) = 0;
};

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual Result<model::Staff> LoginAttendance(const ContextPtr& ctx, const std::string& email,
                                               const std::string& id_google_sign_in) = 0;
  virtual Result<model::LogoutResponse> LogoutAttendance(
      const ContextPtr& ctx, const std::string& email, const std::string& id_google_sign_in) = 0;
  virtual Result<model::TransAbsensiResponse> MutationClockInAttendance(
      const ContextPtr& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) = 0;
  virtual Result<model::TransAbsensiResponse> MutationClockOutAttendance(
      const ContextPtr& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) = 0;
};

class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual std::unique_ptr<QueryResolver> Query() = 0;
  virtual std::unique_ptr<MutationResolver> Mutation() = 0;
};

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_RESOLVERS_H_
