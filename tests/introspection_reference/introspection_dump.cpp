// Prints what the comparison script needs from our side:
//   introspection_dump sdl          the schema sources, concatenated in load order
//   introspection_dump run FILE     the response to the operation in FILE, executed over
//                                   the service's schema with introspection on
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "graph/generated/executable_schema.h"
#include "graphqls/sources.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/language/parser.h"

namespace {

int PrintSdl() {
  for (const auto& source : att::graphqls::Sources()) {
    std::cout << source.text << "\n";
  }
  return 0;
}

int Run(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto schema = att::generated::LoadSchema();
  if (!schema) {
    std::cerr << schema.error() << "\n";
    return 1;
  }
  auto doc = graphql::Parse(text.str());
  if (!doc) {
    std::cerr << doc.error().message << "\n";
    return 1;
  }
  // Introspection needs no resolvers: the root fields are never reached.
  auto es = att::generated::ExecutableSchema::New({{}, *schema, nullptr});
  if (!es) {
    std::cerr << es.error() << "\n";
    return 1;
  }
  auto op = std::make_shared<graphql::execution::OperationContext>();
  op->document = *doc;
  op->operation = (*doc)->operations()[0];
  op->introspection = true;
  auto response = (*es)->Exec(op, att::Context::Background())();
  std::cout << graphql::execution::ResponseJson(*response) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sdl" && argc == 2) return PrintSdl();
  if (mode == "run" && argc == 3) return Run(argv[2]);
  std::cerr << "usage: introspection_dump sdl | run QUERY_FILE\n";
  return 2;
}
