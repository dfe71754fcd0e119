// Watches the settings file through inotify on its directory and re-reads it on change.
#ifndef ATT_PKG_CONFIG_WATCH_H_
#define ATT_PKG_CONFIG_WATCH_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "pkg/config/settings.h"
#include "pkg/errors/errors.h"

namespace att::config::internal {

// Reads and parses the file at `path`; the error text names the file.
Result<std::shared_ptr<const Settings>> ReadSettingsFile(const std::string& path);

// Runs the function set by config::OnReload, if any (defined in config.cpp).
void RunReloadHook();

class Watch {
 public:
  // Starts watching `path` (absolute) on a thread of its own; every qualifying change
  // re-reads the file into `source`. Fails when the system refuses the watch.
  static Result<std::unique_ptr<Watch>> Start(std::string path, std::shared_ptr<Source> source);
  // Stops the thread if it still runs.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // False once the file was deleted (or the directory went away).
  bool Running() const { return running_.load(std::memory_order_acquire); }

 private:
  Watch(std::string path, std::shared_ptr<Source> source, int inotify_fd, int stop_fd);
  void Run();
  // Handles one batch of events; false when the watch must end.
  bool HandleEvents(const char* data, size_t size);
  void Reload();

  const std::string path_;
  const std::string dir_;
  const std::string name_;
  const std::shared_ptr<Source> source_;
  const int inotify_fd_;
  const int stop_fd_;
  std::string resolved_;  // what path_ resolved to at the last read; watch thread only
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace att::config::internal

#endif  // ATT_PKG_CONFIG_WATCH_H_
