// Liveness and readiness of the process, for load balancers, systemd and orchestrators.
// Served on the metrics listener (MetricsHandler), never on the main port.
//
//   GET /healthz  200 "ok": the process answers requests.
//   GET /readyz   200 "ready" when the process is not draining and its database answered
//                 a ping; otherwise 503 with the reason on one line:
//                   "not ready: draining"
//                   "not ready: database ping failed: <the client library's message>"
//                   "not ready: database ping timed out after 1 s"
//
//   metrics::Readiness readiness([db] { return db->Ping(); });
//   http::Handler h = metrics::MetricsHandler(registry, &readiness);
//   ...
//   readiness.SetDraining();  // on SIGTERM, before the main listener drains
//
// The ping runs on a thread of the Readiness, never on the caller's: a caller waits for
// it at most `timeout`, so a database that hangs costs a /readyz call one second and no
// more, whatever the ping itself does. At most one ping is in flight: callers that come
// while one runs share its result, and a result younger than `reuse` is answered again
// without a new ping, so probes however frequent send at most one ping per `reuse` to the
// database. A ping that hangs keeps only the Readiness's own thread (and whatever the
// ping function holds); it should have its own time-outs so that it ends (the server's
// uses database::DB::WithTimeouts), and until it ends every check answers "timed out" at
// once. Safe for concurrent use.
#ifndef ATT_PKG_METRICS_HEALTH_H_
#define ATT_PKG_METRICS_HEALTH_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pkg/errors/errors.h"

namespace att::metrics {

class Readiness {
 public:
  using Ping = std::function<att::Err()>;
  struct Options {
    // How long a check waits for a ping, counted from the ping's start.
    std::chrono::milliseconds timeout{1000};
    // How long a finished ping's result answers later checks.
    std::chrono::milliseconds reuse{1000};
  };

  // `ping` is called on the Readiness's thread, one call at a time. A call still running
  // when the Readiness is destroyed is not waited for: it finishes on its own, and
  // `ping` (with what it captured) is kept alive until then.
  explicit Readiness(Ping ping);
  Readiness(Ping ping, Options options);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // From now on every check answers "not ready: draining" without pinging. Cheap; any
  // thread.
  void SetDraining();

  struct Verdict {
    bool ready = false;
    std::string reason;  // one line, without line feed; empty when ready
  };
  // Blocks at most `timeout` (none when draining or a recent result is reused).
  Verdict Check();

  // Longest driver message kept in a reason; the rest is cut.
  static constexpr size_t kMaxMessageBytes = 512;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace att::metrics

#endif  // ATT_PKG_METRICS_HEALTH_H_
