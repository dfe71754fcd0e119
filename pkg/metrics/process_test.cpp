#include "pkg/metrics/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace att::metrics {
namespace {

TEST(ParseProcStatTest, FindsTheFieldsAfterAnyCommandName) {
  // Fields 3.. of a real line: state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime
  // vsize rss ...
  const std::string tail =
      " S 1 10 10 0 -1 4194560 500 0 0 0 12 3 0 0 20 0 9 0 123456 987654321 4321 "
      "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 17 3 0 0 0 0 0\n";
  struct Case {
    std::string comm;
  };
  for (const Case& c : std::vector<Case>{{"(server)"}, {"(a b) c)"}, {"()"}, {"(x (1) S 2 3)"}}) {
    std::optional<ProcStat> s = ParseProcStat("4711 " + c.comm + tail);
    ASSERT_TRUE(s) << c.comm;
    EXPECT_EQ(s->start_ticks, 123456) << c.comm;
    EXPECT_EQ(s->vsize_bytes, 987654321) << c.comm;
    EXPECT_EQ(s->rss_pages, 4321) << c.comm;
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "4711 server S 1", "4711 (server) S 1 10 10",
           "4711 (server) S 1 10 10 0 -1 4194560 500 0 0 0 12 3 0 0 20 0 9 0 x 987654321 4321\n"}) {
    EXPECT_FALSE(ParseProcStat(bad)) << bad;
  }
}

TEST(ParseBootTimeTest, ReadsTheBtimeLine) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000);
  EXPECT_FALSE(ParseBootTime("cpu  1 2 3\n"));
  EXPECT_FALSE(ParseBootTime("btime soon\n"));
  EXPECT_FALSE(ParseBootTime("xbtime 5\n"));
}

TEST(ReadProcessTest, ReadingsOfThisProcessAreSane) {
  // Some CPU time to see.
  volatile double sink = 0;
  for (int i = 0; i < 20000000; ++i) sink = sink + std::sqrt(double(i));
  ProcessReading r = ReadProcess();
  ASSERT_TRUE(r.cpu_seconds && r.resident_bytes && r.virtual_bytes && r.open_fds && r.max_fds &&
              r.start_time_seconds);
  EXPECT_GT(*r.cpu_seconds, 0);
  EXPECT_GT(*r.resident_bytes, 1 << 20);
  EXPECT_GE(*r.virtual_bytes, *r.resident_bytes);
  EXPECT_GE(*r.open_fds, 3);
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(*r.max_fds, double(lim.rlim_cur));
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Started before now, and not long ago: this test binary has only just begun.
  EXPECT_LE(*r.start_time_seconds, now + 1);
  EXPECT_GT(*r.start_time_seconds, now - 600);

  // Descriptors are counted as they are: two more files open, two more counted.
  int a = ::open("/dev/null", O_RDONLY), b = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(*ReadProcess().open_fds, *r.open_fds + 2);
  ::close(a);
  ::close(b);
}

TEST(AddProcessMetricsTest, ExposesTheStandardFamilies) {
  Registry reg;
  AddProcessMetrics(reg);
  AddBuildInfo(reg, "1.2.3", "abc1234");
  std::string text = reg.Expose();
  for (const char* line : {
           "# TYPE process_cpu_seconds_total counter\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_virtual_memory_bytes gauge\n",
           "# TYPE process_open_fds gauge\n",
           "# TYPE process_max_fds gauge\n",
           "# TYPE process_start_time_seconds gauge\n",
           "# TYPE att_build_info gauge\n",
           "\natt_build_info{version=\"1.2.3\",build=\"abc1234\"} 1\n",
           "\nprocess_open_fds ",
           "\nprocess_resident_memory_bytes ",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Memory is written as a whole number of bytes, not in exponent form.
  size_t at = text.find("\nprocess_resident_memory_bytes ");
  std::string value = text.substr(at + 31, text.find('\n', at + 1) - at - 31);
  EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
}

}  // namespace
}  // namespace att::metrics
