// The resolver root: binds every root field of the schema to its service. The resolvers
// hold no state and add no logic: each implemented method calls its service on a fresh,
// empty service record and hands back the service's result and error unchanged. The
// three staff directory queries have no service and throw std::runtime_error, which the
// executor turns into "internal system error" for that field.
#ifndef ATT_GRAPH_RESOLVER_RESOLVER_H_
#define ATT_GRAPH_RESOLVER_RESOLVER_H_

#include <memory>

#include "graph/generated/resolvers.h"

namespace att::resolver {

class Resolver : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::QueryResolver> Query() override;
  std::unique_ptr<generated::MutationResolver> Mutation() override;
};

class queryResolver : public generated::QueryResolver {
 public:
  explicit queryResolver(Resolver& root) : root_(root) {}

  std::unique_ptr<generated::QueryResolver> Query() { return root_.Query(); }
  std::unique_ptr<generated::MutationResolver> Mutation() { return root_.Mutation(); }

  Result<model::Staff> SearchStaffByEmail(const ContextPtr& ctx, const std::string& email) override;
  Result<model::Staff> StaffGetByStaffID(const ContextPtr& ctx,
                                         const std::string& staff_id) override;
  Result<std::vector<std::optional<model::Staff>>> StaffListBySearch(
      const ContextPtr& ctx, const std::optional<std::string>& search, std::optional<int64_t> page,
      std::optional<int64_t> maxPerPage) override;
  Result<model::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const ContextPtr& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) override;
  Result<model::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const ContextPtr& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& token) override;

 private:
  Resolver& root_;
};

class mutationResolver : public generated::MutationResolver {
 public:
  explicit mutationResolver(Resolver& root) : root_(root) {}

  std::unique_ptr<generated::QueryResolver> Query() { return root_.Query(); }
  std::unique_ptr<generated::MutationResolver> Mutation() { return root_.Mutation(); }

  Result<model::Staff> LoginAttendance(const ContextPtr& ctx, const std::string& email,
                                       const std::string& id_google_sign_in) override;
  Result<model::LogoutResponse> LogoutAttendance(const ContextPtr& ctx, const std::string& email,
                                                 const std::string& id_google_sign_in) override;
  Result<model::TransAbsensiResponse> MutationClockInAttendance(
      const ContextPtr& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;
  Result<model::TransAbsensiResponse> MutationClockOutAttendance(
      const ContextPtr& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;

 private:
  Resolver& root_;
};

}  // namespace att::resolver

#endif  // ATT_GRAPH_RESOLVER_RESOLVER_H_
