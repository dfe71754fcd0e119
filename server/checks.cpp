#include "server/checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/transabsensi/photo_types.h"
#include "lib/graphql/text/pem.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace att::server {
namespace {

constexpr KnownKey kKnownKeys[] = {
    {"DBuser", "MySQL user name"},
    {"DBpass", "MySQL password"},
    {"DBhost", "MySQL server host name or address"},
    {"DBport", "MySQL server TCP port"},
    {"DBname", "database name"},
    {"tokenExpiration", "lifetime of an access token, in minutes"},
    {"secretkey", "signing key of access tokens (HMAC-SHA256)"},
    {"privatekey",
     "path of a PEM file holding an \"RSA PRIVATE KEY\" block; login refuses to work without it"},
    {"document",
     "directory, ending in \"/\", under which selfies are stored (selfie_attachment/YYYYMM/)"},
    {"notFoundImage", "path of the image served when a requested photo cannot be read"},
    {"clockInFolder", "directory, ending in \"/\", of photos served at /img/clockin/..."},
    {"clockOutFolder", "the same for /img/clockout/..."},
    {"cutiFolder", "the same for /img/cuti/..."},
    {"ijinFolder", "the same for /img/ijin/..."},
    {"clockWorkers",
     "clock-ins and clock-outs sent as JSON that run at once, fixed (read at start; "
     "adaptive when 0 or absent)"},
    {"shutdownTimeout",
     "seconds that SIGTERM/SIGINT give running requests to finish (default 10 when 0 or absent)"},
    {"playgroundAssets",
     "where the page at / loads its scripts and styles from: cdn (default) or local (this server)"},
    {"accessLog", "true: one log line per request and per WebSocket connection (default off)"},
};

constexpr std::string_view kRequiredKeyType = "RSA PRIVATE KEY";
constexpr std::string_view kLoginRefused = "; login answers INTERNAL_SERVER_ERROR";

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Optimal string alignment distance without regard to case: a swap of two neighbours is
// one edit, the commonest typo after a missing letter.
size_t EditDistance(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

bool IsKnown(std::string_view key) {
  return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                     [&](const KnownKey& k) { return EqualsIgnoreCase(k.name, key); });
}

std::string EnvName(std::string_view key) {
  std::string name(key);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The key as the texts name it: with the environment variable when that is where the
// value comes from (set and not empty, as config.h describes).
std::string Name(std::string_view key) {
  std::string env = EnvName(key);
  const char* value = std::getenv(env.c_str());
  if (value != nullptr && *value != '\0') return fmt::format("{} (from {})", key, env);
  return std::string(key);
}

std::string Reason(int err) { return std::strerror(err); }

// Why the key file would make login fail (or, when larger than a key file can be, why it
// was not looked into), or nothing when its first PEM block is the key login needs.
std::optional<std::string> KeyFileProblem(const std::string& path) {
  const std::string name = fmt::format("{} {:?}", Name("privatekey"), path);
  // Non-blocking: a named pipe in its place must not hold up the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fmt::format("{} cannot be read: {}{}", name, Reason(errno), kLoginRefused);
  struct stat st {};
  std::string content;
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = fmt::format("{} cannot be read: {}{}", name, Reason(errno), kLoginRefused);
  } else if (!S_ISREG(st.st_mode)) {
    problem = fmt::format("{} is not a file{}", name, kLoginRefused);
  } else if (static_cast<uint64_t>(st.st_size) > kMaxKeyFileBytes) {
    problem =
        fmt::format("{} is larger than {} bytes, too large for a key file", name, kMaxKeyFileBytes);
  } else {
    char buf[8192];
    while (content.size() <= kMaxKeyFileBytes) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = fmt::format("{} cannot be read: {}{}", name, Reason(errno), kLoginRefused);
        break;
      }
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (problem) return problem;
  std::optional<text::PemBlock> block = text::DecodePem(content);
  if (!block) {
    return fmt::format("{} holds no PEM block (\"-----BEGIN {}-----\"){}", name, kRequiredKeyType,
                       kLoginRefused);
  }
  if (block->type != kRequiredKeyType) {
    return fmt::format("{} holds a {:?} block first where {:?} is needed{}", name, block->type,
                       kRequiredKeyType, kLoginRefused);
  }
  return std::nullopt;
}

// The problem of a folder value, or nothing. `need` is the access(2) mode the server needs
// on `check` (the folder itself or the one below it that it writes into).
std::optional<std::string> DirProblem(const std::string& name, const std::string& folder,
                                      const std::string& check, int need) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return fmt::format("{} {:?} does not exist", name, folder);
    return fmt::format("{} {:?}: {}", name, folder, Reason(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} {:?} is not a directory", name, folder);
  if (::access(check.c_str(), need) != 0) {
    const int err = errno;
    const char* what = (need & W_OK) != 0 ? "selfies cannot be stored in"
                                          : "photos cannot be "
                                            "read from";
    return fmt::format("{} {:?}: {} {:?} ({})", name, folder, what, check, Reason(err));
  }
  return std::nullopt;
}

void CheckDocument(std::vector<std::string>& out) {
  const std::string name = Name("document");
  const std::string folder = config::Data.Get("document");
  if (folder.empty()) {
    out.push_back(fmt::format(
        "{} is not set: selfies are stored under the working directory and not served", name));
    return;
  }
  if (folder.back() != '/') {
    out.push_back(fmt::format("{} {:?} does not end in \"/\": selfies are stored in {:?}", name,
                              folder, folder + "selfie_attachment/"));
    return;
  }
  // Selfies go to document + "selfie_attachment/YYYYMM/", whose missing folders are made
  // on demand: what must allow it is the deepest of those that exists.
  std::string target = folder + "selfie_attachment/";
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) target = folder;
  if (auto problem = DirProblem(name, folder, target, W_OK | X_OK)) out.push_back(*problem);
}

void CheckPhotoFolders(std::vector<std::string>& out) {
  for (const transabsensi::PhotoType& photo_type : transabsensi::kPhotoTypes) {
    const std::string_view type = photo_type.name;
    const std::string_view key = photo_type.folder_key;
    const std::string name = Name(key);
    const std::string folder = config::Data.Get(key);
    if (folder.empty()) {
      out.push_back(fmt::format("{} is not set: /img/{}/ serves only notFoundImage", name, type));
    } else if (folder.back() != '/') {
      out.push_back(fmt::format("{} {:?} does not end in \"/\": /img/{}/ serves only notFoundImage",
                                name, folder, type));
    } else if (auto problem = DirProblem(name, folder, folder, R_OK | X_OK)) {
      out.push_back(*problem);
    }
  }
}

}  // namespace

std::span<const KnownKey> KnownKeys() { return kKnownKeys; }

std::optional<std::string_view> NearestKnownKey(std::string_view key) {
  if (IsKnown(key)) return std::nullopt;
  const size_t limit = key.size() <= 5 ? 1 : key.size() <= 9 ? 2 : 3;
  std::optional<std::string_view> best;
  size_t best_distance = limit + 1;
  for (const KnownKey& k : kKnownKeys) {
    const size_t d = EditDistance(key, k.name);
    if (d < best_distance) {
      best = k.name;
      best_distance = d;
    }
  }
  return best;
}

std::vector<std::string> ConfigProblems(std::string_view file_name) {
  std::vector<std::string> out;
  for (const std::string& key : config::Data.FileKeys()) {
    if (IsKnown(key)) continue;
    std::string line = fmt::format("{}: unknown key {:?}", file_name, key);
    // The ports are environment variables only; the nearest key would mislead here.
    if (EqualsIgnoreCase(key, "port")) {
      line += " (the HTTP port is set by the environment variable PORT)";
    } else if (EqualsIgnoreCase(key, "metrics_port") || EqualsIgnoreCase(key, "metricsPort")) {
      line += " (the metrics port is set by the environment variable METRICS_PORT)";
    } else if (auto near = NearestKnownKey(key)) {
      line += fmt::format(" (did you mean {:?}?)", *near);
    }
    out.push_back(std::move(line));
  }

  if (config::Data.Get("secretkey").empty()) {
    out.push_back("secretkey is empty or not set: access tokens are signed with an empty key");
  }

  if (config::Data.GetInt("tokenExpiration") <= 0) {
    const std::string text = config::Data.Get("tokenExpiration");
    if (text.empty()) {
      out.push_back("tokenExpiration is not set: access tokens expire as soon as they are issued");
    } else {
      out.push_back(fmt::format(
          "{} {:?} is not a positive number of minutes: access tokens expire as soon as they "
          "are issued",
          Name("tokenExpiration"), text));
    }
  }

  const std::string key_path = config::Data.Get("privatekey");
  if (key_path.empty()) {
    out.push_back(std::string("privatekey is not set") + std::string(kLoginRefused));
  } else if (auto problem = KeyFileProblem(key_path)) {
    out.push_back(*problem);
  }

  CheckDocument(out);
  CheckPhotoFolders(out);
  return out;
}

void LogConfigProblems() {
  const std::string path = config::FilePath();
  const std::string name =
      path.empty() ? "config.yaml" : std::filesystem::path(path).filename().string();
  for (const std::string& line : ConfigProblems(name)) log::Print(line);
}

std::optional<std::string> DatabaseProblem(std::chrono::seconds bound) {
  const database::ConnectionSettings settings = database::ConfiguredSettings();
  Result<database::DSN> dsn = database::SettingsDSN(settings);
  if (dsn.error) return "database: " + dsn.error->message();
  const unsigned seconds = static_cast<unsigned>(std::max<int64_t>(1, bound.count()));
  dsn.value->connect_timeout_s = seconds;
  dsn.value->read_timeout_s = seconds;
  dsn.value->write_timeout_s = seconds;

  // The client's own time-outs do not cover a host name that takes long to resolve, so
  // the attempt runs on a thread of its own and is given up on after `bound`.
  struct Attempt {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Err err;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, dsn = std::move(*dsn.value)]() mutable {
    database::DB db(std::move(dsn));
    Err err = db.Ping();
    std::lock_guard lock(attempt->mu);
    attempt->err = std::move(err);
    attempt->done = true;
    attempt->cv.notify_all();
  }).detach();
  std::unique_lock lock(attempt->mu);
  if (!attempt->cv.wait_for(lock, bound, [&] { return attempt->done; })) {
    return fmt::format("database: no answer from {}:{} within {}s", settings.host, settings.port,
                       bound.count());
  }
  if (attempt->err) return "database: " + attempt->err->message();
  return std::nullopt;
}

}  // namespace att::server
