/*
 * Counts and times HTTP requests by route, and serves the metrics listener. The middleware puts a
 * pointer to its local route variable in a thread-local, the route wrapper further down the chain
 * overwrites that variable with its own stats, and the middleware records under whatever it finds
 * there once the chain returns or throws. This works only while the chain runs on one thread.
 * Routes are registered before serving, so requests use stats that already exist.
 */
#include "pkg/metrics/http.h"

#include <chrono>
#include <exception>

namespace att::metrics {

namespace {
// Set by the middleware for the duration of one request so that the route wrapper, which
// runs further down the same call chain on the same thread, can name the route.
thread_local void** current_route = nullptr;
}  // namespace

HttpMetrics::HttpMetrics(Registry& registry)
    : requests_(registry.AddCounter("att_http_requests_total",
                                    "HTTP requests answered, by route pattern and status code.",
                                    {"route", "code"})),
      latency_(registry.AddHistogram(
          "att_http_request_duration_seconds",
          "Time from the start of request handling to the response, by route pattern.", {"route"},
          LatencyBuckets())) {
  // Created up front so that the middleware has a valid default for requests that reach no route
  // wrapper.
  none_ = Stats(kNoRoute);
}

// Finds or creates the stats of a pattern, so two routes registered with the same pattern share
// one entry. Handlers keep the returned pointer, which stays valid because a deque does not move
// its elements when it grows at the end.
HttpMetrics::RouteStats* HttpMetrics::Stats(std::string pattern) {
  std::lock_guard lock(mu_);
  for (RouteStats& r : routes_) {
    if (r.route == pattern) return &r;
  }
  RouteStats& r = routes_.emplace_back();
  r.route = std::move(pattern);
  r.requests = &requests_;
  r.latency = &latency_.With({r.route});
  return &r;
}

Counter& HttpMetrics::RouteStats::ForStatus(int status) {
  if (status < 100 || status > 599) return requests->With({route, std::to_string(status)});
  // Status 100 uses slot 0, 404 slot 304 and 599 slot 499. After the first request with a status,
  // its counter is found without the family's lock.
  std::atomic<Counter*>& slot = by_status[static_cast<size_t>(status - 100)];
  Counter* c = slot.load(std::memory_order_acquire);
  if (c == nullptr) {
    // Racing threads get the same child from the family, so storing twice is harmless.
    c = &requests->With({route, std::to_string(status)});
    slot.store(c, std::memory_order_release);
  }
  return *c;
}

http::Middleware HttpMetrics::Middleware() {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& req, http::Response& res) {
      auto start = std::chrono::steady_clock::now();
      void* route = none_;
      // Saved and put back by record, so a middleware running inside another on the same thread
      // does not leave the outer one with a dangling pointer.
      void** saved = current_route;
      current_route = &route;
      auto record = [&](int status) {
        current_route = saved;
        auto* stats = static_cast<RouteStats*>(route);
        stats->ForStatus(status).Inc();
        stats->latency->Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      };
      try {
        next(req, res);
      } catch (...) {
        record(500);  // what the server answers for a handler that throws
        throw;
      }
      record(res.upgrade ? 101 : res.status);
    };
  };
}

http::Handler HttpMetrics::Route(std::string pattern, http::Handler handler) {
  RouteStats* stats = Stats(std::move(pattern));
  return [stats, handler = std::move(handler)](http::Request& req, http::Response& res) {
    // Null when the handler runs without the middleware around it; the request is then served but
    // not recorded.
    if (current_route != nullptr) *current_route = stats;
    handler(req, res);
  };
}

// The returned handler keeps a reference to the registry and the bare pointer to the Readiness, so
// both must outlive it.
http::Handler MetricsHandler(const Registry& registry, Readiness* readiness) {
  return [&registry, readiness](http::Request& req, http::Response& res) {
    auto text = [&](int status, std::string body) {
      res.status = status;
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.headers.Set("X-Content-Type-Options", "nosniff");
      res.body = std::move(body);
    };
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && req.path == "/metrics") {
      res.status = 200;
      res.headers.Set("Content-Type", kContentType);
      res.body = registry.Expose();
      return;
    }
    if (get && req.path == "/healthz") {
      text(200, "ok\n");
      res.headers.Set("Cache-Control", "no-store");
      return;
    }
    if (get && req.path == "/readyz" && readiness != nullptr) {
      // May block for the ping's timeout, on the thread that runs this handler.
      Readiness::Verdict v = readiness->Check();
      text(v.ready ? 200 : 503, v.ready ? "ready\n" : v.reason + "\n");
      res.headers.Set("Cache-Control", "no-store");
      return;
    }
    text(404, "404 page not found\n");
  };
}

}  // namespace att::metrics
