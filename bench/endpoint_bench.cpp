// Microbenchmarks of the GraphQL endpoint's request path without a database: the look at a
// request that picks where it runs (GraphQLEndpoint::Classify) followed by the transport
// that serves it, for requests answered from memory (`{ __typename }`, an introspection
// query), and the look plus the decoding handed on for a clock-in (which then runs on
// the lane; running it needs the database).
//
//   endpoint_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "graph/endpoint/endpoint.h"
#include "graph/endpoint/operation.h"
#include "graph/endpoint/request.h"
#include "graph/generated/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "pkg/http/message.h"

namespace {

using att::endpoint::DecodedRequest;
using att::endpoint::GraphQLEndpoint;
using att::endpoint::OperationRunner;

constexpr std::string_view kClockFields[] = {"mutationClockInAttendance",
                                             "mutationClockOutAttendance"};

constexpr std::string_view kTypename = R"({"query":"{ __typename }"})";
constexpr std::string_view kIntrospection =
    R"({"query":"query IntrospectionQuery { __schema { queryType { name } mutationType { name } types { kind name description fields(includeDeprecated: true) { name description args { name type { kind name ofType { kind name } } } type { kind name ofType { kind name ofType { kind name } } } isDeprecated deprecationReason } inputFields { name type { kind name } } enumValues(includeDeprecated: true) { name } } directives { name locations args { name } } } }","operationName":"IntrospectionQuery"})";
constexpr std::string_view kClockIn =
    R"({"query":"mutation($s:String!,$c:String!,$t:String!,$p:String,$sf:String!){mutationClockInAttendance(T_TransactionM_StaffID:$s,T_TransactionM_CompanyID:$c,T_TransactionCurrentLatitude:\"-6.175392\",T_TransactionCurrentLongitude:\"106.828153\",T_TransactionCurrentDistance:\"12\",T_TransactionSelfiePhoto:$p,token:$t,isSelfie:$sf){status message}}","variables":{"s":"S0001","c":"C001","t":"token-of-the-staff-member","p":"","sf":"FALSE"}})";

struct Fixture {
  Fixture() {
    auto made = att::generated::ExecutableSchema::New(
        {.fields = att::resolver::RootFields(), .schema = att::generated::ParsedSchema()});
    schema = std::move(*made);
    runner = std::make_unique<OperationRunner>(schema.get());
    endpoint = std::make_unique<GraphQLEndpoint>(runner.get());
    // The first requests parse, cache and keep what the measured ones find.
    for (std::string_view body : {kTypename, kIntrospection, kTypename, kIntrospection}) {
      att::http::Request req = Post(body);
      att::http::Response resp;
      endpoint->Classify(req, kClockFields);
      endpoint->Serve(req, resp);
    }
    att::endpoint::OperationRequest op = *att::endpoint::DecodeOperationRequestBody(kClockIn);
    runner->Build(op);
  }

  static att::http::Request Post(std::string_view body) {
    att::http::Request req;
    req.method = "POST";
    req.path = "/query";
    req.headers.Set("Content-Type", "application/json");
    req.body = std::string(body);
    return req;
  }

  std::unique_ptr<att::generated::ExecutableSchema> schema;
  std::unique_ptr<OperationRunner> runner;
  std::unique_ptr<GraphQLEndpoint> endpoint;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void ClassifyAndServe(benchmark::State& state, std::string_view body) {
  Fixture& f = Shared();
  for (auto _ : state) {
    att::http::Request req = Fixture::Post(body);
    att::http::Response resp;
    if (f.endpoint->Classify(req, kClockFields) != att::http::Placement::kInline) {
      state.SkipWithError("not answered inline");
      break;
    }
    f.endpoint->Serve(req, resp);
    benchmark::DoNotOptimize(resp.body.data());
  }
}

void ClassifyClockIn(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    att::http::Request req = Fixture::Post(kClockIn);
    if (f.endpoint->Classify(req, kClockFields) != att::http::Placement::kLane) {
      state.SkipWithError("not sent to the lane");
      break;
    }
    // What the transport then takes instead of decoding the body.
    DecodedRequest decoded = std::move(*std::any_cast<DecodedRequest>(&req.attachment));
    benchmark::DoNotOptimize(decoded.op.query.data());
  }
}

BENCHMARK_CAPTURE(ClassifyAndServe, typename, kTypename);
BENCHMARK_CAPTURE(ClassifyAndServe, introspection, kIntrospection);
BENCHMARK(ClassifyClockIn);

}  // namespace

BENCHMARK_MAIN();
