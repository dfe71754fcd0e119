// Metrics of the process itself, under the names Prometheus client libraries give them,
// so that dashboards and alerts written for any such process work unchanged:
//
//   process_cpu_seconds_total       counter  user and system CPU time
//   process_resident_memory_bytes   gauge    resident set size
//   process_virtual_memory_bytes    gauge    virtual memory size
//   process_open_fds                gauge    open file descriptors
//   process_max_fds                 gauge    the soft RLIMIT_NOFILE
//   process_start_time_seconds      gauge    Unix time the process started
//
// and the build it runs:
//
//   att_build_info{version="0.1.0",build="f1dd110"} 1
//
//   metrics::AddProcessMetrics(registry);
//   metrics::AddBuildInfo(registry, build::Version(), build::BuildId());
//
// Values are read from /proc/self and getrusage/getrlimit at each scrape; nothing is
// recorded between scrapes. A value that cannot be read (no /proc) is left out of the
// scrape rather than reported as zero.
#ifndef ATT_PKG_METRICS_PROCESS_H_
#define ATT_PKG_METRICS_PROCESS_H_

#include <optional>
#include <string_view>

#include "pkg/metrics/metrics.h"

namespace att::metrics {

void AddProcessMetrics(Registry& registry);

// Registers att_build_info with its two labels set to `version` and `build`, value 1.
void AddBuildInfo(Registry& registry, std::string_view version, std::string_view build);

// The readings behind the process metrics, exposed for tests. Each is nullopt when it
// cannot be read.
struct ProcessReading {
  std::optional<double> cpu_seconds;
  std::optional<double> resident_bytes;
  std::optional<double> virtual_bytes;
  std::optional<double> open_fds;
  std::optional<double> max_fds;
  std::optional<double> start_time_seconds;
};
ProcessReading ReadProcess();

// The parts of a /proc/<pid>/stat line that the metrics use, or nullopt when the line
// does not have the fields: vsize in bytes, rss in pages, starttime in clock ticks
// after boot. The command name in parentheses may hold blanks and parentheses itself.
struct ProcStat {
  double vsize_bytes = 0;
  double rss_pages = 0;
  double start_ticks = 0;
};
std::optional<ProcStat> ParseProcStat(std::string_view line);

// The "btime" of a /proc/stat text (Unix time of the boot), or nullopt.
std::optional<double> ParseBootTime(std::string_view proc_stat);

}  // namespace att::metrics

#endif  // ATT_PKG_METRICS_PROCESS_H_
