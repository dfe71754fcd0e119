// Our side of the execution differential: runs GraphQL requests through our parser,
// validator, variable coercion and executor over the service's schema, the way the
// endpoint does, with introspection on and no resolvers (only introspection is asked for).
//
//   exec_tool sdl     prints the schema sources, concatenated in load order
//   exec_tool run     reads requests from stdin, one JSON object a line:
//                       {"query": "...", "variables": {...}, "operationName": "..."}
//                     and writes one line per request: the response as the server
//                     serialises it. A request that fails before execution (syntax,
//                     validation, operation choice, variables) answers its errors with
//                     data null, as the endpoint does.
//
// A request line longer than kMaxLine bytes is answered with an error line instead (the
// generator's documents stay far below it), so that a broken generator shows as one
// failing document rather than as a run that parses megabytes.
#include <iostream>
#include <string>

#include "graph/generated/executable_schema.h"
#include "graphqls/sources.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/operation.h"
#include "lib/graphql/validation/validate.h"

namespace {

namespace gx = graphql::execution;
namespace json = graphql::json;

constexpr size_t kMaxLine = 1 << 20;

std::string Failure(std::string message) {
  return gx::ResponseJson(gx::ErrorResponse({graphql::Error(std::move(message))}));
}

std::string Run(const att::generated::ExecutableSchema& es, const std::string& line) {
  if (line.size() > kMaxLine) return Failure("request line over " + std::to_string(kMaxLine));
  json::ReadResult request = json::Read(line, json::ReadMode::kDocument);
  if (!request.ok() || !request.value.is_object()) return Failure("bad request line");
  const json::Object& fields = request.value.as_object();
  const json::Value* query = json::Find(fields, "query");
  if (query == nullptr || !query->is_string()) return Failure("request without a query");
  const json::Value* name = json::Find(fields, "operationName");
  const json::Value* variables = json::Find(fields, "variables");

  auto doc = graphql::Parse(query->as_string());
  if (!doc) return gx::ResponseJson(gx::ErrorResponse({std::move(doc.error())}));
  std::vector<graphql::Error> invalid = graphql::validation::Validate(es.Schema(), **doc);
  if (!invalid.empty()) return gx::ResponseJson(gx::ErrorResponse(std::move(invalid)));
  auto operation = graphql::validation::GetOperation(
      **doc, name != nullptr && name->is_string() ? std::string_view(name->as_string()) : "");
  if (!operation) return Failure(operation.error().message);
  json::Object given;
  if (variables != nullptr && variables->is_object()) given = variables->as_object();
  auto coerced = gx::CoerceVariableValues(es.Schema(), **doc, **operation, std::move(given));
  if (!coerced) return gx::ResponseJson(gx::ErrorResponse({coerced.error()}));

  auto op = std::make_shared<gx::OperationContext>();
  op->document = *doc;
  op->operation = *operation;
  op->variables = std::move(*coerced);
  op->introspection = true;
  std::optional<gx::Response> response = es.Exec(op, att::Context::Background())();
  return gx::ResponseJson(*response);
}

int RunAll() {
  auto schema = att::generated::LoadSchema();
  if (!schema) {
    std::cerr << schema.error() << "\n";
    return 1;
  }
  // Introspection needs no resolvers: the root fields are never reached.
  auto es = att::generated::ExecutableSchema::New({{}, *schema, nullptr});
  if (!es) {
    std::cerr << es.error() << "\n";
    return 1;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string out = Run(**es, line);
    out.push_back('\n');
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "sdl") {
    for (const auto& source : att::graphqls::Sources()) std::cout << source.text << "\n";
    return 0;
  }
  if (mode == "run") return RunAll();
  std::cerr << "usage: exec_tool sdl | run\n";
  return 2;
}
