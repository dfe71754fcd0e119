// Request metrics for the HTTP server: every request counted by route and status and
// timed by route, and the handler of a metrics listener.
//
//   metrics::HttpMetrics http_metrics(registry);
//   router.Handle(method::kGet, "/img/{a}/{b}", http_metrics.Route("/img/{a}/{b}", serve));
//   Handler chain = http::Chain({http_metrics.Middleware(), auth, cors}, router.AsHandler());
//
// The route label is the pattern a request was routed to; requests that no route handler
// saw (the router's 404 and 405, preflights the CORS filter answered) are labelled
// "none", so the label never takes a value from the client. A request handed over to the
// WebSocket transport counts with status 101 and is timed up to the hand-over.
#ifndef ATT_PKG_METRICS_HTTP_H_
#define ATT_PKG_METRICS_HTTP_H_

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/http/message.h"
#include "pkg/metrics/health.h"
#include "pkg/metrics/metrics.h"

namespace att::metrics {

class HttpMetrics {
 public:
  // Registers att_http_requests_total and att_http_request_duration_seconds.
  explicit HttpMetrics(Registry& registry);
  HttpMetrics(const HttpMetrics&) = delete;
  HttpMetrics& operator=(const HttpMetrics&) = delete;

  // Outermost middleware: times the whole chain and records the final status.
  http::Middleware Middleware();

  // `handler`, labelling the requests it serves with `pattern`. Call while setting up
  // routes, before serving.
  http::Handler Route(std::string pattern, http::Handler handler);

  // The route label of requests no route handler saw.
  static constexpr char kNoRoute[] = "none";

 private:
  struct RouteStats {
    std::string route;
    Family<Counter>* requests;
    Histogram* latency;
    // Counters of statuses 100..599, looked up once each; others go through the family.
    std::array<std::atomic<Counter*>, 500> by_status{};
    Counter& ForStatus(int status);
  };
  RouteStats* Stats(std::string pattern);

  Family<Counter>& requests_;
  Family<Histogram>& latency_;
  std::mutex mu_;
  std::deque<RouteStats> routes_;
  RouteStats* none_;
};

// A handler for a metrics listener, for GET and HEAD:
//   /metrics  `registry`'s exposition
//   /healthz  200 "ok\n" (text/plain)
//   /readyz   `readiness`'s verdict (health.h): 200 "ready\n", or 503 with the reason and
//             a line feed (text/plain); 404 like any other path when `readiness` is null
// Health answers carry "Cache-Control: no-store". Any other request gets 404
// "404 page not found\n". /readyz may wait for a database ping (up to a second): the
// handler runs on the listener's work pool, never on its I/O thread.
http::Handler MetricsHandler(const Registry& registry, Readiness* readiness = nullptr);

}  // namespace att::metrics

#endif  // ATT_PKG_METRICS_HTTP_H_
