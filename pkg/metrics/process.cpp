/*
 * Turns operating system readings into metrics that are computed when the registry is scraped.
 * Each reading is a function returning an optional number, and AddReading wraps it in a callback
 * that yields one unlabelled sample, or none when the reading fails. The memory and start time
 * readings share the parser of the process stat line. The start time and the build labels are
 * fixed at registration instead.
 */
#include "pkg/metrics/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace att::metrics {
namespace {

// Reads up to the end of the stream rather than asking for a size first, because files under /proc
// report a size of 0.
std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The number must fill the whole field: "12x" and an empty field both give nullopt. from_chars
// also ignores the locale, so the decimal point is the same everywhere.
std::optional<double> ParseNumber(std::string_view field) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return v;
}

// Sums the time of all threads of the process; 2.5 s of user and 0.25 s of system time give 2.75.
std::optional<double> CpuSeconds() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return std::nullopt;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::optional<double> OpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double n = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;  // skips "." and ".."; descriptors are digits
  }
  ::closedir(dir);
  return n;  // counts the descriptor of the listing itself, as every client library does
}

std::optional<double> MaxFds() {
  rlimit r{};
  // An unlimited setting has no count to report, so it is left out like a failed call.
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return double(r.rlim_cur);
}

// Reads the file anew on each call, so the resident and virtual sizes of one scrape come from two
// separate moments.
std::optional<ProcStat> SelfStat() {
  std::optional<std::string> line = ReadFile("/proc/self/stat");
  if (!line) return std::nullopt;
  return ParseProcStat(*line);
}

std::optional<double> ResidentBytes() {
  std::optional<ProcStat> s = SelfStat();
  long page = ::sysconf(_SC_PAGESIZE);
  if (!s || page <= 0) return std::nullopt;
  // With 4096-byte pages, 4321 pages are 17698816 bytes.
  return s->rss_pages * double(page);
}

std::optional<double> VirtualBytes() {
  std::optional<ProcStat> s = SelfStat();
  if (!s) return std::nullopt;
  return s->vsize_bytes;
}

// The start time never changes: computed once, at registration.
std::optional<double> StartTime() {
  std::optional<ProcStat> stat = SelfStat();
  std::optional<std::string> proc_stat = ReadFile("/proc/stat");
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (!stat || !proc_stat || ticks <= 0) return std::nullopt;
  std::optional<double> boot = ParseBootTime(*proc_stat);
  if (!boot) return std::nullopt;
  // Boot time 1700000000 and 123456 ticks at 100 per second give 1700001234.56.
  return *boot + stat->start_ticks / double(ticks);
}

void AddReading(Registry& registry, std::string name, std::string help, Type type,
                std::optional<double> (*read)()) {
  // The lambda holds a plain function pointer by value, so nothing it uses can expire before the
  // registry.
  registry.AddCallback(std::move(name), std::move(help), type, {}, [read] {
    std::optional<double> v = read();
    return v ? std::vector<Sample>{{{}, *v}} : std::vector<Sample>{};
  });
}

}  // namespace

// The search for the closing parenthesis runs from the end, as the command name may hold one
// itself: in "4711 (a b) c) S 1" the fields start after the second.
std::optional<ProcStat> ParseProcStat(std::string_view line) {
  // "pid (comm) state ppid ...": the fields after the command name are numbered from 3.
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // starttime is field 22, vsize 23, rss 24.
  if (fields.size() < 22) return std::nullopt;
  // Field n sits at index n - 3, so starttime is fields[19] and rss fields[21], which is why 22
  // entries are required.
  std::optional<double> start = ParseNumber(fields[22 - 3]);
  std::optional<double> vsize = ParseNumber(fields[23 - 3]);
  std::optional<double> rss = ParseNumber(fields[24 - 3]);
  if (!start || !vsize || !rss) return std::nullopt;
  // The values follow the member order of ProcStat, not the order in the line; as all are doubles,
  // a swap would still compile.
  return ProcStat{*vsize, *rss, *start};
}

std::optional<double> ParseBootTime(std::string_view proc_stat) {
  std::istringstream in{std::string(proc_stat)};
  std::string line;
  while (std::getline(in, line)) {
    // The first "btime " line decides: if its number is malformed the result is nullopt, with no
    // further search.
    if (line.starts_with("btime ")) return ParseNumber(std::string_view(line).substr(6));
  }
  return std::nullopt;
}

ProcessReading ReadProcess() {
  // Filled by position, so this order must match the members of ProcessReading.
  return {CpuSeconds(), ResidentBytes(), VirtualBytes(), OpenFds(), MaxFds(), StartTime()};
}

// Calling this twice on one registry throws std::invalid_argument, since the names would repeat.
void AddProcessMetrics(Registry& registry) {
  AddReading(registry, "process_cpu_seconds_total",
             "Total user and system CPU time spent in seconds.", Type::kCounter, CpuSeconds);
  AddReading(registry, "process_resident_memory_bytes", "Resident memory size in bytes.",
             Type::kGauge, ResidentBytes);
  AddReading(registry, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
             Type::kGauge, VirtualBytes);
  AddReading(registry, "process_open_fds", "Number of open file descriptors.", Type::kGauge,
             OpenFds);
  AddReading(registry, "process_max_fds", "Maximum number of open file descriptors.", Type::kGauge,
             MaxFds);
  // If this one reading fails, the metric has no sample in any later scrape.
  std::optional<double> start = StartTime();
  registry.AddCallback("process_start_time_seconds",
                       "Start time of the process since unix epoch in seconds.", Type::kGauge, {},
                       [start] {
                         return start ? std::vector<Sample>{{{}, *start}} : std::vector<Sample>{};
                       });
}

// The information is in the labels. Both views are copied into strings, so they need to live only
// for the call.
void AddBuildInfo(Registry& registry, std::string_view version, std::string_view build) {
  registry
      .AddGauge("att_build_info",
                "A constant 1 labelled with the version and the build id (git commit) of the "
                "running server.",
                {"version", "build"})
      .With({std::string(version), std::string(build)})
      .Set(1);
}

}  // namespace att::metrics
