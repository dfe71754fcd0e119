// Process entry: brings the server up in a fixed order, serves until SIGTERM or SIGINT,
// then drains: the listener closes at once, requests in progress are answered and
// WebSocket connections are closed with 1001 "going away" within the grace period
// (`shutdownTimeout` seconds, default 10), the work pools finish their queues, and the
// process exits 0. Without the drain a restart could cut a clock-in half-way: a photo
// stored and no row, or a row and no answer, so that the app tries again and a second
// row appears.
//
// When METRICS_PORT is set, a second listener on that port serves Prometheus metrics at
// /metrics, liveness at /healthz and readiness at /readyz (pkg/metrics/health.h); it
// keeps answering through the drain, when /readyz says "not ready: draining". The main
// port's routes are the same either way.
//
// The start-up checks of the settings (server/checks.h) are logged after the file is
// read and again after each applied change; they warn and never stop the server. The
// start line "connect to http://localhost:PORT/ for GraphQL playground" appears once the
// listeners are bound, so it is absent when binding fails. Arguments select a mode that
// does one thing and exits instead of serving (server/cli.h).
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/endpoint/endpoint.h"
#include "graph/endpoint/operation.h"
#include "graph/endpoint/playground.h"
#include "graph/endpoint/websocket.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/field_metrics.h"
#include "graph/generated/work_pool_scheduler.h"
#include "graph/resolver/resolver.h"
#include "internal/transabsensi/photo_types.h"
#include "pkg/auth/middleware.h"
#include "pkg/buildinfo/buildinfo.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/http/cors.h"
#include "pkg/http/router.h"
#include "pkg/http/server.h"
#include "pkg/log/log.h"
#include "pkg/metrics/health.h"
#include "pkg/metrics/http.h"
#include "pkg/metrics/metrics.h"
#include "pkg/metrics/process.h"
#include "pkg/photo/photo.h"
#include "pkg/workpool/gradient_limit.h"
#include "pkg/workpool/workpool.h"
#include "server/checks.h"
#include "server/cli.h"

namespace att {
namespace {

constexpr int64_t kDefaultShutdownTimeoutSeconds = 10;
// How long the stop sequence may overrun the grace period (handlers still blocked in the
// database, the work pool's queue) before the process gives up on it.
constexpr auto kShutdownOverrun = std::chrono::seconds(5);

std::string_view SignalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// SIGTERM and SIGINT, taken by a thread of their own with sigwait so that nothing runs in
// a signal handler. Until the server is serving, a signal ends the process the default
// way (start-up may block on an unreachable database); while serving, the first one asks
// for the drain and a second one ends the process at once.
class StopSignals {
 public:
  // Call first thing, before any other thread starts: the blocked mask is inherited by
  // every thread created afterwards, so only the waiter ever receives these signals.
  static StopSignals& Install() {
    // Never destroyed: the waiter thread uses it until the process ends.
    static StopSignals* signals = new StopSignals();
    return *signals;
  }

  // From now on a signal asks for the drain. Called once start-up can no longer block,
  // before the listeners are bound and the start line is logged, so that a signal sent
  // as soon as the line appears (or the port answers) is never taken for one that arrived
  // during start-up.
  void MarkServing() {
    std::lock_guard lock(mu_);
    serving_ = true;
  }

  // Marks the server as serving and blocks until a stop signal arrives; returns it.
  int WaitWhileServing() {
    std::unique_lock lock(mu_);
    serving_ = true;
    cv_.wait(lock, [this] { return received_ != 0; });
    return received_;
  }

 private:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      std::unique_lock lock(mu_);
      if (!serving_) {
        // The default action, as if the signal had never been blocked.
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);  // not reached
      }
      if (received_ == 0) {
        received_ = sig;
        cv_.notify_all();
        continue;
      }
      lock.unlock();
      log::Printf("{} received again while shutting down: exiting at once", SignalName(sig));
      std::_Exit(1);
    }
  }

  sigset_t set_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;
  int received_ = 0;
};

// Clock-ins and clock-outs get a pool of their own. Each is an insert, and inserts contend
// inside the database: through the many workers of the main pool they would wait in
// MariaDB's commit and index latches; through the clock lane they wait in its queue
// instead, in arrival order (bench/README.md has the measurements). How many should run
// at once depends on the database: one whose commits wait for the disk groups many
// concurrent commits into one flush and wants many; one that does not spends its CPU on
// contention past about its core count. So by default the lane's limit adapts
// (GradientLimit): from two thirds of the hardware threads (at least 4), never below 4
// and never above 64 (or two per hardware thread, when that is more), the lane having a
// thread for each. `clockWorkers` (read at start, at most 1024) fixes it instead: that
// many threads, all running. Reads keep the main pool. A clock-in whose body is too large
// to look into before it runs (one with a selfie) stays on the main pool. Which fields
// these are is their rows' lane (Lane::kClock in resolver::RootFields()).
std::vector<std::string_view> ClockFields() {
  std::vector<std::string_view> names;
  for (const generated::RootField& f : resolver::RootFields()) {
    if (f.lane == generated::Lane::kClock) names.push_back(f.name);
  }
  return names;
}

constexpr int64_t kMaxClockWorkers = 1024;

// The clock lane: a fixed pool of `clockWorkers` threads, or one gated by an adaptive limit.
class ClockLane {
 public:
  ClockLane() {
    int64_t n = config::Data.GetInt("clockWorkers");
    if (n > 0) {
      fixed_ = static_cast<size_t>(std::min(n, kMaxClockWorkers));
      pool_.emplace(fixed_);
      return;
    }
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    GradientLimit::Options o;
    o.floor = 4;
    o.initial = std::max<size_t>(4, cores * 2 / 3);
    o.ceiling = std::max<size_t>(64, 2 * cores);
    limit_.emplace(o);
    pool_.emplace(&*limit_);
  }

  WorkPool& pool() { return *pool_; }
  // How many clock-ins may run at once now.
  size_t limit() const { return limit_ ? limit_->limit() : fixed_; }

 private:
  size_t fixed_ = 0;
  std::optional<GradientLimit> limit_;
  std::optional<WorkPool> pool_;
};

// Connections of the metrics listener at once: scrapers and an operator's curl. It keeps
// no descriptor reserve of its own; it lives on the one the main listener leaves.
constexpr size_t kMetricsMaxConnections = 32;

// Every connection takes a descriptor: the soft limit is raised as far as the hard one
// allows, and the main listener keeps a reserve below it (http::DescriptorReserve).
void RaiseDescriptorLimit() {
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0) {
    log::Printf("cannot read the open-file limit: {}", std::strerror(errno));
    return;
  }
  if (nofile.rlim_cur == nofile.rlim_max) return;
  const rlim_t soft = nofile.rlim_cur;
  nofile.rlim_cur = nofile.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &nofile) != 0) {
    log::Printf("cannot raise the open-file limit from {} to {}: {}", soft, nofile.rlim_max,
                std::strerror(errno));
  }
}

std::chrono::seconds ShutdownGrace() {
  int64_t s = config::Data.GetInt("shutdownTimeout");
  return std::chrono::seconds(s > 0 ? s : kDefaultShutdownTimeoutSeconds);
}

// The metrics that other modules keep themselves, read at each scrape.
void AddSourceMetrics(metrics::Registry& registry, const endpoint::OperationRunner& runner,
                      const ClockLane& clock_lane) {
  using metrics::Sample;
  using metrics::Type;
  registry.AddCallback(
      "att_clock_lane_limit",
      "Clock-ins and clock-outs (sent as JSON) allowed to run at once: adaptive, or "
      "clockWorkers when set.",
      Type::kGauge, {}, [&clock_lane] {
        return std::vector<Sample>{{{}, double(clock_lane.limit())}};
      });
  registry.AddCallback("att_db_connections", "Database connections, by state.", Type::kGauge,
                       {"state"}, [] {
                         database::DB::Stats s = database::Handle->GetStats();
                         return std::vector<Sample>{{{"in_use"}, double(s.open - s.idle)},
                                                    {{"idle"}, double(s.idle)}};
                       });
  registry.AddCallback(
      "att_db_connection_waits_total",
      "Database calls that found no idle connection and waited for a new one.", Type::kCounter, {},
      [] {
        return std::vector<Sample>{{{}, double(database::Handle->GetStats().waits)}};
      });
  registry.AddCallback(
      "att_db_statement_errors_total", "Database statements that failed.", Type::kCounter, {}, [] {
        return std::vector<Sample>{{{}, double(database::Handle->GetStats().statement_errors)}};
      });
  registry.AddCallback(
      "att_websocket_connections", "WebSocket connections open (handshake completed).",
      Type::kGauge, {}, [] {
        return std::vector<Sample>{{{}, double(endpoint::WebSocketTransport::OpenConnections())}};
      });
  registry.AddCallback("att_graphql_cache_hits_total",
                       "Lookups answered from the parsed-query and persisted-query caches.",
                       Type::kCounter, {"cache"}, [&runner] {
                         return std::vector<Sample>{
                             {{"parsed"}, double(runner.parsed_cache().hits())},
                             {{"persisted"}, double(runner.persisted_cache_hits())}};
                       });
  registry.AddCallback(
      "att_config_reloads_total",
      "Changes of the configuration file acted upon: applied, or rejected (the file did not "
      "read or was empty, and the old values stayed).",
      Type::kCounter, {"result"}, [] {
        config::ReloadCounts r = config::Reloads();
        return std::vector<Sample>{{{"applied"}, double(r.applied)},
                                   {{"rejected"}, double(r.rejected)}};
      });
}

// Logged once every listener is bound: a client (or a test) that waits for the start line
// finds the port answering.
void LogStartLines(std::string_view port, uint16_t metrics_port) {
  log::Printf("connect to http://localhost:{}/ for GraphQL playground", port);
  if (metrics_port != 0) log::Printf("metrics at http://localhost:{}/metrics", metrics_port);
}

// The metrics listener of METRICS_PORT: /metrics, /healthz and /readyz. Scrapes and
// probes get their own small pool, so that a saturated main pool cannot hide itself, and
// readiness pings its own database connection with one-second time-outs, so that a hung
// database neither pins the listener nor waits behind the main pool.
class MetricsListener {
 public:
  // Listens when METRICS_PORT is set; logs the error and returns false when that fails.
  bool Start(const metrics::Registry& registry) {
    const char* port = std::getenv("METRICS_PORT");
    if (port == nullptr || *port == '\0') return true;
    std::shared_ptr<database::DB> db = database::Handle->WithTimeouts(kPingTimeoutSeconds);
    db->SetMaxIdleConns(1);
    readiness_.emplace([db] { return db->Ping(); });
    // Two threads for scrapes, and as many again for /readyz calls waiting on a ping.
    pool_.emplace(4);
    http::ServerOptions options;
    options.io_threads = 1;
    options.max_connections = kMetricsMaxConnections;
    options.keep_descriptor_reserve = false;
    server_.emplace(metrics::MetricsHandler(registry, &*readiness_), *pool_, options);
    if (Err err = server_->Listen(port)) {
      log::Print(err->message());
      return false;
    }
    return true;
  }

  // The bound port, 0 when not listening.
  uint16_t port() const { return server_ ? server_->port() : 0; }

  // /readyz answers "not ready: draining" from now on.
  void SetDraining() {
    if (readiness_) readiness_->SetDraining();
  }

  void Stop() {
    if (!server_) return;
    server_->Stop();
    pool_->Stop();
  }

 private:
  static constexpr unsigned kPingTimeoutSeconds = 1;
  std::optional<metrics::Readiness> readiness_;
  std::optional<WorkPool> pool_;
  std::optional<http::Server> server_;
};

int Main() {
  StopSignals& signals = StopSignals::Install();
  RaiseDescriptorLimit();

  // The schema is checked before anything else: a schema that does not load stops here.
  graphql::schema::SchemaPtr schema = generated::ParsedSchema();

  // The checks rerun after each applied change of the file, so a typo made while the
  // server runs shows at once.
  config::OnReload(server::LogConfigProblems);
  config::Load();
  server::LogConfigProblems();

  std::string port;
  if (const char* p = std::getenv("PORT"); p != nullptr && *p != '\0') port = p;
  if (port.empty()) port = "8080";

  metrics::Registry registry;
  metrics::HttpMetrics http_metrics(registry);

  http::Router router;

  database::InitDB();

  http::CorsOptions cors;
  cors.allow_credentials = true;
  http::Handler chain = http::Chain(
      {http_metrics.Middleware(), auth::Middleware, http::CorsFilter(cors)}, router.AsHandler());

  WorkPool pool;
  ClockLane clock_lane;
  WorkPool& clock_pool = clock_lane.pool();
  database::Handle->SetMaxIdleConns(static_cast<int>(pool.size() + clock_pool.size()));
  // Concurrent fields of an operation run on the same pool as the handlers.
  generated::WorkPoolScheduler scheduler(pool);
  generated::FieldMetrics field_metrics(registry, *schema, resolver::RootFields());
  auto executable = generated::ExecutableSchema::New({.fields = resolver::RootFields(),
                                                      .schema = schema,
                                                      .scheduler = &scheduler,
                                                      .observer = &field_metrics});
  if (!executable) {
    log::Print(executable.error());
    return 1;
  }
  endpoint::OperationRunner runner(executable->get());
  endpoint::GraphQLEndpoint graphql(&runner);
  // An operation's log entries go out together when it ends, as an HTTP request's do.
  endpoint::WebSocketTransport websocket(&runner, [&pool](std::function<void()> task) {
    auto batched = [task = std::move(task)] {
      log::Batch log_batch;
      task();
    };
    if (!pool.Submit(batched)) batched();
  });
  graphql.SetWebSocketTransport(websocket.AsTransport());
  AddSourceMetrics(registry, runner, clock_lane);
  metrics::AddProcessMetrics(registry);
  metrics::AddBuildInfo(registry, build::Version(), build::BuildId());

  auto route = [&](http::MethodMask methods, std::string_view pattern, http::Handler handler) {
    router.Handle(methods, pattern, http_metrics.Route(std::string(pattern), std::move(handler)));
  };
  route(http::method::kGet, "/img/{typeAbsensi}/{subfolder}/{imgname}",
        photo::PhotoHandler(&transabsensi::PhotoFolderKey));
  route(http::method::kAll, "/", endpoint::PlaygroundPage("GraphQL playground", "/query"));
  // The page's own files, served when playgroundAssets is "local".
  endpoint::WarnOnUnknownAssetSource();
  for (const endpoint::PlaygroundAsset& asset : endpoint::PlaygroundAssets()) {
    route(http::method::kAll, asset.route, endpoint::ServePlaygroundAsset(asset));
  }
  route(http::method::kAll, "/query", graphql.AsHandler());

  signals.MarkServing();

  http::ServerOptions server_options;
  // GraphQL requests answered from the schema alone (`{ __typename }`, introspection) skip
  // the work pool: the middleware in front of the endpoint (metrics, token check, CORS)
  // and the router never block either. Clock-ins and clock-outs take the clock pool. What
  // the endpoint decoded to choose, it serves from the request's attachment.
  server_options.classify = [&graphql, clock_fields = ClockFields()](http::Request& req) {
    if (req.path != "/query") return http::Placement::kPool;
    return graphql.Classify(req, clock_fields);
  };
  // A multipart upload declared larger than the transport takes is refused (422) from its
  // head, before its body is read, with the answer the whole chain (CORS included) gives.
  server_options.answer_from_head = [&graphql](const http::Request& req) {
    return http::RoutingPath(req) == "/query" && graphql.RefusesFromHead(req);
  };
  server_options.lane = &clock_pool;
  http::Server server(chain, pool, server_options);
  if (Err err = server.Listen(port)) {
    log::Print(err->message());
    return 1;
  }

  MetricsListener metrics_listener;
  if (!metrics_listener.Start(registry)) return 1;
  LogStartLines(port, metrics_listener.port());

  int sig = signals.WaitWhileServing();
  metrics_listener.SetDraining();  // before the log line says so
  std::chrono::seconds grace = ShutdownGrace();
  log::Printf("{} received: shutting down, draining for up to {}s", SignalName(sig), grace.count());
  std::thread([limit = grace + kShutdownOverrun] {
    std::this_thread::sleep_for(limit);
    log::Printf("shutdown did not finish within {}s: exiting", limit.count());
    std::_Exit(1);
  }).detach();

  server.Stop(grace);
  pool.Stop();
  clock_pool.Stop();
  metrics_listener.Stop();
  log::Print("shutdown complete");
  return 0;
}

}  // namespace
}  // namespace att

int main(int argc, char** argv) {
  att::server::CommandLine command = att::server::ParseCommandLine(argc, argv);
  if (command.mode != att::server::Mode::kServe) return att::server::RunCommand(command);
  return att::Main();
}
