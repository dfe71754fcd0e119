/*
 * Takes process and socket state from the text files under Linux /proc. Each call opens its files
 * anew, so a result is a snapshot that may be outdated once returned. A file that cannot be opened
 * gives -1, false or no rows.
 */
#include "tests/support/proc_status.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace att::e2e {

long ProcStatusKib(pid_t pid, std::string_view field) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon check rejects a mere prefix: "Vm" does not match "VmRSS:".
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

bool ResetPeakRss(pid_t pid) {
  if (pid <= 0) return false;
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  // The write reaches the kernel only here, so the stream state tested next shows whether it was
  // accepted.
  clear.flush();
  return static_cast<bool>(clear);
}

bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command name in parentheses: the state letter.
  size_t paren = text.rfind(')');
  // The name may itself contain ')', hence the search from the end: in "7 (a) b) S 1" the state is
  // S, two past the last one.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

std::vector<TcpSocket> TcpSockets() {
  std::vector<TcpSocket> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string x; fields >> x && f.size() < 10;) f.push_back(x);
      if (f.size() < 10) continue;
      size_t colon = f[1].rfind(':');
      if (colon == std::string::npos) continue;
      // The port is hexadecimal: "0100007F:1F90" gives 8080.
      out.push_back({std::stoi(f[1].substr(colon + 1), nullptr, 16), f[3], f[9]});
    }
  }
  return out;
}

}  // namespace att::e2e
