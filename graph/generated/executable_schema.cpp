#include "graph/generated/executable_schema.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "graph/model/models_gen.h"
#include "graphqls/sources.h"
#include "lib/graphql/language/limits.h"
#include "pkg/log/log.h"

namespace att::generated {

namespace {

using graphql::execution::MemberField;
using graphql::execution::ObjectBinding;

// The object types of the schema bound to the model records.
const std::vector<ObjectBinding>& ModelBindings() {
  using model::Staff;
  using model::TransAbsensiCheckDistanceResponse;
  using model::TransAbsensiCheckTimeAttendanceResponse;
  static const std::vector<ObjectBinding> kBindings = {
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

// The model bindings and the rows, one binding per root type the rows name.
std::vector<ObjectBinding> Bindings(std::span<const RootField> fields) {
  std::vector<ObjectBinding> bindings = ModelBindings();
  const size_t models = bindings.size();
  for (const RootField& f : fields) {
    auto own = std::find_if(bindings.begin() + models, bindings.end(),
                            [&](const ObjectBinding& b) { return b.type == f.type; });
    if (own == bindings.end()) own = bindings.insert(bindings.end(), ObjectBinding{f.type, {}});
    own->fields.push_back({f.name, f.resolve});
  }
  return bindings;
}

}  // namespace

std::expected<graphql::schema::SchemaPtr, std::string> LoadSchema() {
  std::vector<graphql::schema::SchemaSource> sources = graphqls::SchemaSources();
  auto loaded = graphql::schema::LoadSchema(sources);
  if (loaded) return *loaded;
  std::string text;
  for (const graphql::Error& e : loaded.error()) {
    if (!text.empty()) text += "\n";
    text += graphql::schema::LoadErrorText(e);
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
  auto executor = graphql::execution::Executor::Create(std::move(schema), Bindings(config.fields),
                                                       config.observer);
  if (!executor) return std::unexpected(executor.error());
  std::unique_ptr<ExecutableSchema> es(new ExecutableSchema());
  es->executor_ = std::move(*executor);
  es->root_ = config.root;
  es->scheduler_ = config.scheduler;
  return es;
}

graphql::execution::ResponseHandler ExecutableSchema::Exec(
    std::shared_ptr<const graphql::execution::OperationContext> operation, ContextPtr ctx) const {
  auto held = std::make_shared<const ContextPtr>(std::move(ctx));
  auto handler = executor_->Exec(std::move(operation), held.get(), root_, scheduler_);
  return [held, executor = executor_, handler = std::move(handler)]() { return handler(); };
}

}  // namespace att::generated
