#include "pkg/config/watch.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pkg/config/config.h"
#include "pkg/log/log.h"

namespace att::config::internal {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// The file `path` finally names after following every symbolic link, or "" when it
// cannot be resolved (for instance while it is being replaced).
std::string Resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// A new directory entry that nobody opened for writing: a symbolic link or another hard
// link of an existing file. A plain new file is left to its close-after-write, which
// comes once its content is there; reading it at creation would publish an empty set.
bool CreatedWithoutWriter(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

}  // namespace

Result<std::shared_ptr<const Settings>> ReadSettingsFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, Error("open " + path + ": " + ErrnoText(errno))};
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return {std::nullopt, Error("read " + path + ": " + ErrnoText(err))};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  ParsedSettings parsed = Settings::Parse(text);
  if (!parsed.settings) return {std::nullopt, Error("parse " + path + ": " + parsed.error)};
  return {std::move(parsed.settings), std::nullopt};
}

Result<std::unique_ptr<Watch>> Watch::Start(std::string path, std::shared_ptr<Source> source) {
  int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return {std::nullopt, Error("watch " + path + ": " + ErrnoText(errno))};
  std::string dir = std::filesystem::path(path).parent_path().string();
  constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(ifd, dir.c_str(), kMask) < 0) {
    int err = errno;
    ::close(ifd);
    return {std::nullopt, Error("watch " + dir + ": " + ErrnoText(err))};
  }
  int sfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sfd < 0) {
    int err = errno;
    ::close(ifd);
    return {std::nullopt, Error("watch " + path + ": " + ErrnoText(err))};
  }
  std::unique_ptr<Watch> watch(new Watch(std::move(path), std::move(source), ifd, sfd));
  watch->thread_ = std::thread([w = watch.get()] { w->Run(); });
  return {std::move(watch), std::nullopt};
}

Watch::Watch(std::string path, std::shared_ptr<Source> source, int inotify_fd, int stop_fd)
    : path_(std::move(path)),
      dir_(std::filesystem::path(path_).parent_path().string()),
      name_(std::filesystem::path(path_).filename().string()),
      source_(std::move(source)),
      inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      resolved_(Resolve(path_)) {}

Watch::~Watch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

void Watch::Run() {
  alignas(struct inotify_event) char buf[16 * 1024];
  for (;;) {
    struct pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    ssize_t len = ::read(inotify_fd_, buf, sizeof buf);
    if (len < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    if (!HandleEvents(buf, static_cast<size_t>(len))) break;
  }
  running_.store(false, std::memory_order_release);
}

bool Watch::HandleEvents(const char* data, size_t size) {
  for (size_t off = 0; off + sizeof(struct inotify_event) <= size;) {
    const auto* ev = reinterpret_cast<const struct inotify_event*>(data + off);
    off += sizeof(struct inotify_event) + ev->len;
    if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return false;
    bool reload = false;
    if (ev->mask & IN_Q_OVERFLOW) {
      reload = true;  // events were lost; the file may have changed
    } else {
      std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
      if (name == name_) {
        if (ev->mask & IN_DELETE) return false;
        if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) reload = true;
        if ((ev->mask & IN_CREATE) && CreatedWithoutWriter(path_)) reload = true;
      }
    }
    // Any change in the directory may re-point a link on the way to the file.
    std::string now = Resolve(path_);
    if (!now.empty() && now != resolved_) {
      resolved_ = std::move(now);
      reload = true;
    }
    if (reload) Reload();
  }
  return true;
}

namespace {
std::atomic<uint64_t> reloads_applied{0};
std::atomic<uint64_t> reloads_rejected{0};
}  // namespace

void Watch::Reload() {
  // A file that no longer reads keeps the values in force, and so does a blank one: an
  // editor or a deployment tool that truncates the file before writing it anew would
  // otherwise clear every key at once (an empty `document` stores selfies relative to
  // the working directory, an empty `secretkey` signs tokens with no key).
  auto settings = ReadSettingsFile(path_);
  const bool apply = settings.value && !(*settings.value)->blank();
  if (apply) {
    source_->Replace(std::move(*settings.value));
    reloads_applied.fetch_add(1, std::memory_order_relaxed);
  } else {
    reloads_rejected.fetch_add(1, std::memory_order_relaxed);
  }
  log::Print("config file changed " + path_);
  if (settings.error) {
    log::Print(settings.error->message() + "; keeping the previous settings");
  } else if (!apply) {
    log::Print(name_ + " is empty; keeping the previous settings");
  } else {
    RunReloadHook();
  }
}

}  // namespace att::config::internal

namespace att::config {

ReloadCounts Reloads() {
  return {internal::reloads_applied.load(std::memory_order_relaxed),
          internal::reloads_rejected.load(std::memory_order_relaxed)};
}

}  // namespace att::config
