// Process entry: brings the server up in a fixed order and serves until the listener
// fails.
#include <cstdlib>
#include <memory>
#include <string>

#include "graph/endpoint/endpoint.h"
#include "graph/endpoint/operation.h"
#include "graph/endpoint/playground.h"
#include "graph/endpoint/websocket.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/work_pool_scheduler.h"
#include "graph/resolver/resolver.h"
#include "pkg/auth/middleware.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/http/cors.h"
#include "pkg/http/router.h"
#include "pkg/http/server.h"
#include "pkg/log/log.h"
#include "pkg/photo/photo.h"
#include "pkg/workpool/workpool.h"

namespace att {
namespace {

int Main() {
  // The schema is checked before anything else: a schema that does not load stops here.
  graphql::schema::SchemaPtr schema = generated::ParsedSchema();

  config::Load();

  std::string port;
  if (const char* p = std::getenv("PORT"); p != nullptr && *p != '\0') port = p;
  if (port.empty()) port = "8080";

  http::Router router;

  database::InitDB();

  http::CorsOptions cors;
  cors.allow_credentials = true;
  http::Handler chain = http::Chain({auth::Middleware, http::CorsFilter(cors)}, router.AsHandler());

  WorkPool pool;
  database::Handle->SetMaxIdleConns(static_cast<int>(pool.size()));
  // Concurrent fields of an operation run on the same pool as the handlers.
  generated::WorkPoolScheduler scheduler(pool);
  auto executable = generated::ExecutableSchema::New(
      {std::make_shared<resolver::Resolver>(), schema, &scheduler});
  if (!executable) {
    log::Print(executable.error());
    return 1;
  }
  endpoint::OperationRunner runner(executable->get());
  endpoint::GraphQLEndpoint graphql(&runner);
  endpoint::WebSocketTransport websocket(&runner, [&pool](std::function<void()> task) {
    if (!pool.Submit(task)) task();
  });
  graphql.SetWebSocketTransport(websocket.AsTransport());

  router.Handle(http::method::kGet, "/img/{typeAbsensi}/{subfolder}/{imgname}", photo::ServePhoto);
  router.Handle(http::method::kAll, "/", endpoint::PlaygroundPage("GraphQL playground", "/query"));
  router.Handle(http::method::kAll, "/query", graphql.AsHandler());

  log::Printf("connect to http://localhost:{}/ for GraphQL playground", port);

  http::Server server(chain, pool);
  if (Err err = server.ListenAndServe(port)) {
    log::Print(err->message());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace att

int main() { return att::Main(); }
