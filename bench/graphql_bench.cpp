// Microbenchmarks of the GraphQL engine over the service's own schema: lexing, parsing,
// validation and execution of the documents the service sees most (the clock-in mutation,
// login, the full introspection query), and parsing plus validation of documents built to
// make a validator slow. bench/graphql runs this next to the reference implementation
// (bench/js/bench.mjs) on the same documents and compares the two. The arguments/ rows
// time argument coercion alone (ours only): a root field whose arguments are variables,
// coerced as every run of a cached document does.
//
//   graphql_bench [Google Benchmark flags]
//   graphql_bench --dump=NAME   prints a document (clockin, login, introspection) or the
//                               response to one (clockin-response, login-response)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/generated/executable_schema.h"
#include "graph/generated/root_field.h"
#include "graph/model/models_gen.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/execution/input.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/execution/response.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/arena.h"
#include "lib/graphql/language/lexer.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/validate.h"
#include "pkg/context/context.h"

namespace {

namespace gx = graphql::execution;
namespace json = graphql::json;
using att::ContextPtr;
using att::Result;

constexpr std::string_view kClockIn =
    "mutation ClockIn($staff: String!, $company: String!, $lat: String!, $lon: String!, "
    "$dist: String!, $selfie: String, $token: String!, $isSelfie: String!) { "
    "mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: "
    "$company, T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon, "
    "T_TransactionCurrentDistance: $dist, T_TransactionSelfiePhoto: $selfie, token: $token, "
    "isSelfie: $isSelfie) { status message } }";

constexpr std::string_view kClockInVariables =
    R"({"staff":"1001","company":"12","lat":"-6.2087634","lon":"106.845599","dist":"35.5",)"
    R"("selfie":"selfie_1001_20240531.jpg","token":"eyJhbGciOiJIUzI1NiJ9.eyJpZCI6IjEwMDEifQ.)"
    R"(c2lnbmF0dXJl","isSelfie":"1"})";

constexpr std::string_view kLogin =
    "mutation { loginAttendance(email: \"budi.santoso@example.com\", id_google_sign_in: "
    "\"109876543210987654321\") { staff_id nip name email phone_number company_id "
    "company_name is_active is_login token expired id_google_sign_in "
    "display_name_google_sign_in created_at last_updated_at } }";

// The reference implementation's getIntrospectionQuery() with its default options, byte
// for byte (bench/graphql checks that it still is).
constexpr std::string_view kIntrospection = R"GQL(
    query IntrospectionQuery {
      __schema {
        
        queryType { name kind }
        mutationType { name kind }
        subscriptionType { name kind }
        types {
          ...FullType
        }
        directives {
          name
          description
          
          
          
          locations
          args {
            ...InputValue
          }
        }
      }
    }

    fragment FullType on __Type {
      kind
      name
      description
      
      
      fields(includeDeprecated: true) {
        name
        description
        args {
          ...InputValue
        }
        type {
          ...TypeRef
        }
        isDeprecated
        deprecationReason
      }
      inputFields {
        ...InputValue
      }
      interfaces {
        ...TypeRef
      }
      enumValues(includeDeprecated: true) {
        name
        description
        isDeprecated
        deprecationReason
      }
      possibleTypes {
        ...TypeRef
      }
    }

    fragment InputValue on __InputValue {
      name
      description
      type { ...TypeRef }
      defaultValue
      
      
    }

    fragment TypeRef on __Type {
      kind
      name
      ofType {
        name
        kind
        ofType {
          name
          kind
          ofType {
            name
            kind
            ofType {
              name
              kind
              ofType {
                name
                kind
                ofType {
                  name
                  kind
                  ofType {
                    name
                    kind
                    ofType {
                      name
                      kind
                      ofType {
                        name
                        kind
                      }
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  )GQL";

// The record every login returns; bench/js/bench.mjs returns the same one.
att::model::Staff FixedStaff() {
  att::model::Staff s;
  s.StaffID = "1001";
  s.Nip = "198703122010011001";
  s.Name = "Budi Santoso";
  s.Email = "budi.santoso@example.com";
  s.PhoneNumber = "+6281234567890";
  s.CompanyID = "12";
  s.CompanyName = "PT Contoh Sejahtera";
  s.IsActive = "1";
  s.IsLogin = "1";
  s.Token = "eyJhbGciOiJIUzI1NiJ9.eyJpZCI6IjEwMDEifQ.c2lnbmF0dXJl";
  s.Expired = "2024-06-01 08:00:00";
  s.IDGoogleSignIn = "109876543210987654321";
  s.DisplayNameGoogleSignIn = "Budi S";
  s.CreatedAt = "2023-01-05 09:15:00";
  s.LastUpdatedAt = "2024-05-31 07:59:12";
  return s;
}

att::model::TransAbsensiResponse FixedClockIn() {
  att::model::TransAbsensiResponse r;
  r.Status = "200";
  r.Message = "clock in recorded";
  return r;
}

// Resolvers that answer from fixed records, so that execution is measured alone.
template <auto Make>
void Fixed(graphql::execution::FieldCall& c) {
  att::generated::Complete(c, Make());
}

using att::model::LogoutResponse;
using att::model::Staff;
using att::model::TransAbsensiCheckDistanceResponse;
using att::model::TransAbsensiCheckTimeAttendanceResponse;
using att::model::TransAbsensiResponse;

Result<Staff> NewStaff() { return {FixedStaff(), std::nullopt}; }
Result<std::vector<std::optional<Staff>>> StaffList() {
  return {std::vector<std::optional<Staff>>{FixedStaff()}, std::nullopt};
}
// The login copies one kept record, as a service hands back a record it read.
Result<Staff> KeptStaff() {
  static const Staff kStaff = FixedStaff();
  return {kStaff, std::nullopt};
}
template <typename T>
Result<T> Empty() {
  return {T{}, std::nullopt};
}
Result<TransAbsensiResponse> ClockedIn() { return {FixedClockIn(), std::nullopt}; }

constexpr att::generated::RootField kFixedFields[] = {
    {"Query", "searchStaffByEmail", &Fixed<&NewStaff>},
    {"Query", "staffGetByStaffId", &Fixed<&NewStaff>},
    {"Query", "staffListBySearch", &Fixed<&StaffList>},
    {"Query", "queryCheckDistance", &Fixed<&Empty<TransAbsensiCheckDistanceResponse>>},
    {"Query", "queryCheckTimeAttendance", &Fixed<&Empty<TransAbsensiCheckTimeAttendanceResponse>>},
    {"Mutation", "loginAttendance", &Fixed<&KeptStaff>},
    {"Mutation", "logoutAttendance", &Fixed<&Empty<LogoutResponse>>},
    {"Mutation", "mutationClockInAttendance", &Fixed<&ClockedIn>},
    {"Mutation", "mutationClockOutAttendance", &Fixed<&ClockedIn>},
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "graphql_bench: %s\n", what.c_str());
  std::exit(1);
}

const graphql::schema::SchemaPtr& Schema() {
  static const graphql::schema::SchemaPtr kSchema = [] {
    auto loaded = att::generated::LoadSchema();
    if (!loaded) Die("schema: " + loaded.error());
    return *loaded;
  }();
  return kSchema;
}

const att::generated::ExecutableSchema& Executable() {
  static const std::unique_ptr<att::generated::ExecutableSchema> kExecutable = [] {
    auto es = att::generated::ExecutableSchema::New({kFixedFields, Schema()});
    if (!es) Die("executable schema: " + es.error());
    return std::move(*es);
  }();
  return *kExecutable;
}

graphql::ast::DocumentPtr MustParse(std::string_view text) {
  auto doc = graphql::Parse(std::string(text));
  if (!doc) Die("parse: " + doc.error().message);
  return *doc;
}

// ---- Adversarial documents --------------------------------------------------------------
// The same shapes bench/js/bench.mjs builds, over this schema's types.

// One response name, each occurrence with another argument value: every pair conflicts.
std::string SameNamedFields(int n) {
  std::string q = "{";
  for (int i = 0; i < n; ++i) {
    q += " staffListBySearch(page: " + std::to_string(i) + ") { name }";
  }
  return q + " }";
}

// A non-repeatable directive again and again on one field.
std::string ManyDirectives(int n) {
  std::string q = "{ staffListBySearch { name";
  for (int i = 0; i < n; ++i) q += " @include(if: true)";
  return q + " } }";
}

// Fragments that each spread the next one.
std::string FragmentChain(int n) {
  std::string q = "{ staffListBySearch { ...F0 } }\n";
  for (int i = 0; i < n; ++i) {
    q += "fragment F" + std::to_string(i) + " on Staff { name";
    if (i + 1 < n) q += " ...F" + std::to_string(i + 1);
    q += " }\n";
  }
  return q;
}

// Root fields whose arguments are all variables, of each kind the schema takes: String!,
// ID!, nullable String and Int.
constexpr std::string_view kStaffById =
    "query($id: ID!) { staffGetByStaffId(staff_id: $id) { name } }";
constexpr std::string_view kStaffByIdVariables = R"({"id":1001})";
constexpr std::string_view kStaffList =
    "query($search: String, $page: Int, $max: Int) { "
    "staffListBySearch(search: $search, page: $page, maxPerPage: $max) { name } }";
constexpr std::string_view kStaffListVariables = R"({"search":"budi","page":3,"max":"50"})";

// ---- Benchmarks -------------------------------------------------------------------------

void Lex(benchmark::State& state, std::string_view text) {
  size_t tokens = 0;
  for (auto _ : state) {
    graphql::Arena arena;
    graphql::Lexer lexer(text, &arena);
    graphql::Token token;
    tokens = 0;
    while (lexer.Next(&token) && token.kind != graphql::TokenKind::kEof) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Parse(benchmark::State& state, std::string_view text) {
  MustParse(text);
  for (auto _ : state) {
    auto doc = graphql::Parse(std::string(text));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// `expect_valid`: the document must pass (the real documents); adversarial ones report how
// many errors they got instead.
void Validate(benchmark::State& state, std::string_view text, bool expect_valid) {
  const graphql::schema::Schema& schema = *Schema();
  graphql::ast::DocumentPtr doc = MustParse(text);
  auto first = graphql::validation::Validate(schema, *doc);
  if (expect_valid && !first.empty()) Die("validate: " + first.front().message);
  for (auto _ : state) {
    auto errors = graphql::validation::Validate(schema, *doc);
    benchmark::DoNotOptimize(errors);
  }
  state.counters["errors"] = static_cast<double>(first.size());
}

void ParseValidate(benchmark::State& state, std::string_view text) {
  const graphql::schema::Schema& schema = *Schema();
  size_t errors = 0;
  for (auto _ : state) {
    auto doc = graphql::Parse(std::string(text));
    if (!doc) {
      state.SkipWithError(doc.error().message.c_str());
      break;
    }
    auto found = graphql::validation::Validate(schema, **doc);
    errors = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["errors"] = static_cast<double>(errors);
  state.counters["bytes"] = static_cast<double>(text.size());
}

// One run of a cached (parsed and validated) document as the endpoint does it: coerce the
// variables, execute, write the response text.
std::string RunOnce(const graphql::ast::DocumentPtr& doc, const json::Object& variables,
                    const ContextPtr& ctx) {
  const att::generated::ExecutableSchema& es = Executable();
  auto op = std::make_shared<gx::OperationContext>();
  op->document = doc;
  op->operation = doc->operations()[0];
  auto coerced = gx::CoerceVariableValues(es.Schema(), *doc, *op->operation, variables);
  if (!coerced) return gx::ResponseJson(gx::ErrorResponse({coerced.error()}));
  op->variables = std::move(*coerced);
  op->introspection = true;
  std::optional<gx::Response> response = es.Exec(std::move(op), ctx)();
  std::string out;
  if (response) gx::WriteResponse(out, *response);
  return out;
}

json::Object ReadVariables(std::string_view text) {
  if (text.empty()) return {};
  json::ReadResult read = json::Read(text, json::ReadMode::kDocument);
  if (!read.ok() || !read.value.is_object()) Die("variables: " + read.error);
  return std::move(read.value.as_object());
}

void Execute(benchmark::State& state, std::string_view text, std::string_view variables_text) {
  graphql::ast::DocumentPtr doc = MustParse(text);
  auto invalid = graphql::validation::Validate(*Schema(), *doc);
  if (!invalid.empty()) Die("validate: " + invalid.front().message);
  const json::Object variables = ReadVariables(variables_text);
  const ContextPtr ctx = att::Context::Background();
  std::string first = RunOnce(doc, variables, ctx);
  if (first.find("\"errors\"") != std::string::npos) Die("execute: " + first);
  for (auto _ : state) {
    std::string out = RunOnce(doc, variables, ctx);
    benchmark::DoNotOptimize(out);
  }
  state.counters["response_bytes"] = static_cast<double>(first.size());
}

// Coerces the arguments of the operation's first root field, variables put in, as the
// executor does for a field whose arguments are not all literals.
void Arguments(benchmark::State& state, std::string_view text, std::string_view variables_text) {
  const graphql::schema::Schema& schema = *Schema();
  graphql::ast::DocumentPtr doc = MustParse(text);
  auto invalid = graphql::validation::Validate(schema, *doc);
  if (!invalid.empty()) Die("validate: " + invalid.front().message);
  gx::OperationContext op;
  op.document = doc;
  op.operation = doc->operations()[0];
  auto coerced =
      gx::CoerceVariableValues(schema, *doc, *op.operation, ReadVariables(variables_text));
  if (!coerced) Die("variables: " + coerced.error().message);
  op.variables = std::move(*coerced);
  const auto* field =
      graphql::ast::As<graphql::ast::Field>(op.operation->selection_set->selections[0]);
  const graphql::schema::NamedType* root =
      op.operation->operation == graphql::ast::OperationType::kMutation ? schema.mutation_type()
                                                                        : schema.query_type();
  const graphql::schema::Field* def = root->FindField(field->name.value);
  for (auto _ : state) {
    gx::Arguments args;
    auto done = gx::CoerceArguments(op, def->arguments, field->arguments, *field, args);
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(args);
  }
}

// Every benchmark also reports the fastest repetition ("_min"): on a shared machine other
// work only ever adds time, so the minimum is the steadiest figure to compare.
benchmark::internal::Benchmark* Add(const std::string& name,
                                    std::function<void(benchmark::State&)> fn) {
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [fn = std::move(fn)](benchmark::State& s) { fn(s); })
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

void Register() {
  struct Doc {
    const char* name;
    std::string_view text;
  };
  static const Doc kDocs[] = {
      {"clockin", kClockIn}, {"login", kLogin}, {"introspection", kIntrospection}};
  for (const Doc& d : kDocs) {
    std::string_view text = d.text;
    Add(std::string("lex/") + d.name, [text](benchmark::State& s) { Lex(s, text); });
    Add(std::string("parse/") + d.name, [text](benchmark::State& s) { Parse(s, text); });
    Add(std::string("validate/") + d.name,
        [text](benchmark::State& s) { Validate(s, text, true); });
  }
  Add("execute/clockin", [](benchmark::State& s) { Execute(s, kClockIn, kClockInVariables); });
  Add("execute/login", [](benchmark::State& s) { Execute(s, kLogin, ""); });
  Add("execute/introspection", [](benchmark::State& s) { Execute(s, kIntrospection, ""); });
  Add("arguments/clockin", [](benchmark::State& s) { Arguments(s, kClockIn, kClockInVariables); });
  Add("arguments/staff_by_id",
      [](benchmark::State& s) { Arguments(s, kStaffById, kStaffByIdVariables); });
  Add("arguments/staff_list",
      [](benchmark::State& s) { Arguments(s, kStaffList, kStaffListVariables); });

  static const std::string kSameNamed = SameNamedFields(10000);
  static const std::string kDirectives = ManyDirectives(10000);
  static const std::string kChain = FragmentChain(5000);
  struct Adversarial {
    const char* name;
    const std::string* text;
  };
  static const Adversarial kAdversarial[] = {{"same_named_fields_10000", &kSameNamed},
                                             {"directives_10000", &kDirectives},
                                             {"fragment_chain_5000", &kChain}};
  for (const Adversarial& a : kAdversarial) {
    std::string_view text = *a.text;
    Add(std::string("parse/") + a.name, [text](benchmark::State& s) {
      Parse(s, text);
    })->Unit(benchmark::kMicrosecond);
    Add(std::string("validate/") + a.name, [text](benchmark::State& s) {
      Validate(s, text, false);
    })->Unit(benchmark::kMicrosecond);
    Add(std::string("parse_validate/") + a.name, [text](benchmark::State& s) {
      ParseValidate(s, text);
    })->Unit(benchmark::kMicrosecond);
  }
}

int Dump(std::string_view what) {
  std::string out;
  if (what == "clockin") {
    out = kClockIn;
  } else if (what == "login") {
    out = kLogin;
  } else if (what == "introspection") {
    out = kIntrospection;
  } else if (what == "clockin-variables") {
    out = kClockInVariables;
  } else if (what == "clockin-response") {
    out =
        RunOnce(MustParse(kClockIn), ReadVariables(kClockInVariables), att::Context::Background());
  } else if (what == "login-response") {
    out = RunOnce(MustParse(kLogin), {}, att::Context::Background());
  } else {
    std::fprintf(stderr, "graphql_bench: nothing to dump called \"%.*s\"\n",
                 static_cast<int>(what.size()), what.data());
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kDumpFlag = "--dump=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kDumpFlag)) {
    return Dump(std::string_view(argv[1]).substr(kDumpFlag.size()));
  }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
