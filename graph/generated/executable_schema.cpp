#include "graph/generated/executable_schema.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "graph/model/models_gen.h"
#include "graphqls/sources.h"
#include "lib/graphql/language/limits.h"
#include "pkg/log/log.h"

namespace att::generated {

namespace {

using graphql::execution::FieldCall;
using graphql::execution::MemberField;
using graphql::execution::ObjectBinding;
using graphql::execution::OptionalObjectElement;
using graphql::execution::Resolved;
using graphql::execution::VectorList;

// Root fields: the resolver root is the root value, the request context the user value.
ResolverRoot& Root(FieldCall& c) {
  return *const_cast<ResolverRoot*>(static_cast<const ResolverRoot*>(c.source()));
}
const ContextPtr& Ctx(FieldCall& c) { return *static_cast<const ContextPtr*>(c.user()); }

// A method's error wins over any record that came with it; a missing record is shaped
// by the field's non-null rule.
template <typename T>
void CompleteRecord(FieldCall& c, const Result<T>& r) {
  if (r.error) return c.Fail(r.error->message());
  c.Complete(r.value ? Resolved::Object(&*r.value) : Resolved::Null());
}

void SearchStaffByEmail(FieldCall& c) {
  CompleteRecord(c, Root(c).Query()->SearchStaffByEmail(Ctx(c), c.args().String(0)));
}
void StaffGetByStaffId(FieldCall& c) {
  CompleteRecord(c, Root(c).Query()->StaffGetByStaffID(Ctx(c), c.args().String(0)));
}
void StaffListBySearch(FieldCall& c) {
  const auto& a = c.args();
  auto r = Root(c).Query()->StaffListBySearch(Ctx(c), a.OptString(0), a.OptInt(1), a.OptInt(2));
  if (r.error) return c.Fail(r.error->message());
  if (!r.value) return c.Complete(Resolved::Null());
  using StaffList = VectorList<std::optional<model::Staff>, &OptionalObjectElement<model::Staff>>;
  c.Complete(StaffList::Of(*r.value));
}
void QueryCheckDistance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(c, Root(c).Query()->QueryCheckDistance(Ctx(c), a.String(0), a.String(1),
                                                        a.String(2), a.String(3)));
}
void QueryCheckTimeAttendance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(
      c, Root(c).Query()->QueryCheckTimeAttendance(Ctx(c), a.String(0), a.String(1), a.String(2)));
}
void LoginAttendance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(c, Root(c).Mutation()->LoginAttendance(Ctx(c), a.String(0), a.String(1)));
}
void LogoutAttendance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(c, Root(c).Mutation()->LogoutAttendance(Ctx(c), a.String(0), a.String(1)));
}
void MutationClockInAttendance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(c, Root(c).Mutation()->MutationClockInAttendance(
                        Ctx(c), a.String(0), a.String(1), a.String(2), a.String(3), a.String(4),
                        a.OptString(5), a.String(6), a.String(7)));
}
void MutationClockOutAttendance(FieldCall& c) {
  const auto& a = c.args();
  CompleteRecord(c, Root(c).Mutation()->MutationClockOutAttendance(
                        Ctx(c), a.String(0), a.String(1), a.String(2), a.String(3), a.String(4),
                        a.OptString(5), a.String(6), a.String(7)));
}

const std::vector<ObjectBinding>& Bindings() {
  using model::Staff;
  using model::TransAbsensiCheckDistanceResponse;
  using model::TransAbsensiCheckTimeAttendanceResponse;
  static const std::vector<ObjectBinding> kBindings = {
      {"Query",
       {{"searchStaffByEmail", &SearchStaffByEmail},
        {"staffGetByStaffId", &StaffGetByStaffId},
        {"staffListBySearch", &StaffListBySearch},
        {"queryCheckDistance", &QueryCheckDistance},
        {"queryCheckTimeAttendance", &QueryCheckTimeAttendance}}},
      {"Mutation",
       {{"loginAttendance", &LoginAttendance},
        {"logoutAttendance", &LogoutAttendance},
        {"mutationClockInAttendance", &MutationClockInAttendance},
        {"mutationClockOutAttendance", &MutationClockOutAttendance}}},
      {"Staff",
       {MemberField<&Staff::StaffID>("staff_id"), MemberField<&Staff::Nip>("nip"),
        MemberField<&Staff::Name>("name"), MemberField<&Staff::Email>("email"),
        MemberField<&Staff::PhoneNumber>("phone_number"),
        MemberField<&Staff::CompanyID>("company_id"),
        MemberField<&Staff::CompanyName>("company_name"),
        MemberField<&Staff::IsActive>("is_active"), MemberField<&Staff::IsLogin>("is_login"),
        MemberField<&Staff::Token>("token"), MemberField<&Staff::Expired>("expired"),
        MemberField<&Staff::IDGoogleSignIn>("id_google_sign_in"),
        MemberField<&Staff::DisplayNameGoogleSignIn>("display_name_google_sign_in"),
        MemberField<&Staff::CreatedAt>("created_at"),
        MemberField<&Staff::LastUpdatedAt>("last_updated_at")}},
      {"LogoutResponse",
       {MemberField<&model::LogoutResponse::Status>("status"),
        MemberField<&model::LogoutResponse::Message>("message")}},
      {"TransAbsensiResponse",
       {MemberField<&model::TransAbsensiResponse::Status>("status"),
        MemberField<&model::TransAbsensiResponse::Message>("message")}},
      {"TransAbsensiCheckDistanceResponse",
       {MemberField<&TransAbsensiCheckDistanceResponse::Status>("status"),
        MemberField<&TransAbsensiCheckDistanceResponse::Message>("message"),
        MemberField<&TransAbsensiCheckDistanceResponse::Selfie>("selfie"),
        MemberField<&TransAbsensiCheckDistanceResponse::MaxDistance>("max_distance"),
        MemberField<&TransAbsensiCheckDistanceResponse::CurrentDistance>("current_distance"),
        MemberField<&TransAbsensiCheckDistanceResponse::Unit>("unit")}},
      {"TransAbsensiCheckTimeAttendanceResponse",
       {MemberField<&TransAbsensiCheckTimeAttendanceResponse::Status>("status"),
        MemberField<&TransAbsensiCheckTimeAttendanceResponse::Message>("message"),
        MemberField<&TransAbsensiCheckTimeAttendanceResponse::JamClockIn>("jam_clock_in"),
        MemberField<&TransAbsensiCheckTimeAttendanceResponse::JamClockOut>("jam_clock_out"),
        MemberField<&TransAbsensiCheckTimeAttendanceResponse::IsAbsenClockIn>("is_absen_clock_in"),
        MemberField<&TransAbsensiCheckTimeAttendanceResponse::IsAbsenClockOut>(
            "is_absen_clock_out")}},
  };
  return kBindings;
}

}  // namespace

std::expected<graphql::schema::SchemaPtr, std::string> LoadSchema() {
  std::vector<graphql::schema::SchemaSource> sources = graphqls::SchemaSources();
  auto loaded = graphql::schema::LoadSchema(sources);
  if (loaded) return *loaded;
  std::string text;
  for (const graphql::schema::SchemaError& e : loaded.error()) {
    if (!text.empty()) text += "\n";
    text += e.ToString();
  }
  return std::unexpected(text);
}

graphql::schema::SchemaPtr ParsedSchema() {
  static const graphql::schema::SchemaPtr kSchema = [] {
    auto loaded = LoadSchema();
    if (!loaded) {
      log::Print(loaded.error());
      std::exit(1);
    }
    return *loaded;
  }();
  return kSchema;
}

std::expected<std::unique_ptr<ExecutableSchema>, std::string> ExecutableSchema::New(Config config) {
  graphql::SetLimitLogger([](std::string_view line) { log::Print(line); });
  graphql::schema::SchemaPtr schema = config.schema ? config.schema : ParsedSchema();
  auto executor = graphql::execution::Executor::Create(std::move(schema), Bindings());
  if (!executor) return std::unexpected(executor.error());
  std::unique_ptr<ExecutableSchema> es(new ExecutableSchema());
  es->resolvers_ = std::move(config.resolvers);
  es->executor_ = std::move(*executor);
  es->scheduler_ = config.scheduler;
  return es;
}

graphql::execution::ResponseHandler ExecutableSchema::Exec(
    std::shared_ptr<const graphql::execution::OperationContext> operation, ContextPtr ctx) const {
  auto held = std::make_shared<const ContextPtr>(std::move(ctx));
  auto handler = executor_->Exec(std::move(operation), held.get(), resolvers_.get(), scheduler_);
  return [held, executor = executor_, resolvers = resolvers_, handler = std::move(handler)]() {
    return handler();
  };
}

std::optional<int> ExecutableSchema::Complexity(std::string_view, std::string_view, int,
                                                const graphql::json::Object&) const {
  return std::nullopt;
}

}  // namespace att::generated
