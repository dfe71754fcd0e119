/*
 * Finds the settings file, publishes its values through the global Data and answers lookups from
 * them. LoadFrom does the work in a fixed order: stop the old watch, find the file, parse it,
 * replace the values, start a new watch. Get and GetInt ask the environment first and then the
 * current set, with the key in lower case. WatchMutex guards the watch and the path, HookMutex the
 * reload hook; lookups take neither.
 */
#include "pkg/config/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "pkg/config/settings.h"
#include "pkg/config/watch.h"
#include "pkg/log/log.h"

namespace att::config {

ConfigReader Data;

namespace {

// The file name is tried with these extensions, in this order, then bare.
constexpr std::string_view kExtensions[] = {"json",       "toml",   "yaml", "yml",
                                            "properties", "props",  "prop", "hcl",
                                            "tfvars",     "dotenv", "env",  "ini"};

std::mutex& WatchMutex() {
  // A local static is built at its first use, so the order in which source files are initialised
  // does not matter.
  static std::mutex mu;
  return mu;
}

// Destroyed at exit, which stops the watch thread before the globals it uses go away.
std::unique_ptr<internal::Watch>& CurrentWatch() {
  static std::unique_ptr<internal::Watch> watch;
  return watch;
}

// Guarded by WatchMutex.
std::string& CurrentPath() {
  static std::string path;
  return path;
}

std::mutex& HookMutex() {
  static std::mutex mu;
  return mu;
}

// Guarded by HookMutex; shared so that a call in progress keeps its function alive while
// OnReload replaces it.
std::shared_ptr<const std::function<void()>>& Hook() {
  static std::shared_ptr<const std::function<void()>> hook;
  return hook;
}

// A key copied with its letters mapped to one case and a terminating NUL, on the stack for
// every key the program uses: lookups happen on every request.
class CasedKey {
 public:
  CasedKey(std::string_view key, bool upper) : size_(key.size()) {
    char* out = small_;
    // A key of 63 characters still fits with its NUL; from 64 on the string is used, whose data()
    // is already terminated.
    if (key.size() >= sizeof small_) {
      large_.resize(key.size());
      out = large_.data();
    }
    for (size_t i = 0; i < key.size(); ++i) {
      char c = key[i];
      // Only ASCII letters are mapped, whatever the locale; other bytes pass unchanged.
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out[i] = c;
    }
    if (out == small_) small_[size_] = '\0';
    data_ = out;
  }
  // data_ may point into the object's own buffer, so a copy would point into the original.
  CasedKey(const CasedKey&) = delete;
  CasedKey& operator=(const CasedKey&) = delete;

  std::string_view view() const { return {data_, size_}; }
  const char* c_str() const { return data_; }

 private:
  char small_[64];
  std::string large_;
  const char* data_;
  size_t size_;
};

// The environment variable named by the key in upper case, when set and not empty.
const char* EnvOverride(std::string_view key) {
  // No variable name can hold '=' or a NUL, and a NUL would cut the name short in getenv. The
  // explicit length 2 keeps the NUL in the search set.
  if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return nullptr;
  }
  CasedKey name(key, /*upper=*/true);
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

Result<std::string> FindConfigFile(const std::filesystem::path& dir) {
  auto exists = [](const std::filesystem::path& p) {
    struct stat st;
    // stat follows links, so a link to a file counts and a dangling one does not. A directory
    // named config.json is passed over.
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  std::string tried;
  for (std::string_view ext : kExtensions) {
    std::filesystem::path candidate = dir / ("config." + std::string(ext));
    if (exists(candidate)) return {candidate.string(), std::nullopt};
  }
  std::filesystem::path bare = dir / "config";
  if (exists(bare)) return {bare.string(), std::nullopt};
  return {std::nullopt, Error("no config file in " + dir.string() +
                              " (looked for config.json, config.toml, config.yaml, config.yml, "
                              "config.properties, config.props, config.prop, config.hcl, "
                              "config.tfvars, config.dotenv, config.env, config.ini, config)")};
}

}  // namespace

ConfigReader::ConfigReader() : source_(std::make_shared<internal::Source>()) {}

std::string ConfigReader::Get(std::string_view key) const {
  if (const char* env = EnvOverride(key)) return env;
  if (!source_) return {};  // only before static initialisation has run
  CasedKey lower(key, /*upper=*/false);
  if (const internal::Value* v = source_->Current().Find(lower.view())) return v->text;
  return {};
}

int64_t ConfigReader::GetInt(std::string_view key) const {
  if (const char* env = EnvOverride(key)) return internal::IntFromText(env);
  if (!source_) return 0;
  CasedKey lower(key, /*upper=*/false);
  // Uses the number stored with the value, so file values need no text conversion here, unlike
  // environment values.
  if (const internal::Value* v = source_->Current().Find(lower.view())) return v->number;
  return 0;
}

std::vector<std::string> ConfigReader::FileKeys() const {
  if (!source_) return {};
  return source_->Current().spellings();
}

uint64_t ConfigReader::Generation() const { return source_ ? source_->generation() : 0; }

Err LoadFrom(const std::string& dir, bool watch) {
  std::error_code ec;
  // An empty dir means the working directory. Making the path absolute now keeps it right if the
  // process changes directory later.
  std::filesystem::path abs = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
  if (ec) return Error("config directory " + dir + ": " + ec.message());
  abs = abs.lexically_normal();

  std::lock_guard<std::mutex> lock(WatchMutex());
  // The old watch must stop before the values are replaced, or a late change of the old file could
  // overwrite the new set. It stays stopped even when a later step fails.
  CurrentWatch().reset();
  Result<std::string> path = FindConfigFile(abs);
  if (path.error) return path.error;
  auto settings = internal::ReadSettingsFile(*path.value);
  if (settings.error) return settings.error;
  // Reached only after the file was found and parsed, so an error in either step leaves the
  // earlier values in place.
  Data.source_->Replace(std::move(*settings.value));
  CurrentPath() = *path.value;
  if (!watch) return std::nullopt;
  auto started = internal::Watch::Start(*path.value, Data.source_);
  if (started.error) return started.error;
  CurrentWatch() = std::move(*started.value);
  return std::nullopt;
}

std::string FilePath() {
  std::lock_guard<std::mutex> lock(WatchMutex());
  return CurrentPath();
}

void OnReload(std::function<void()> hook) {
  // An empty function becomes a null pointer, which RunReloadHook takes as nothing to call.
  auto shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(shared);
}

namespace internal {

void RunReloadHook() {
  std::shared_ptr<const std::function<void()>> hook;
  {
    // Only the pointer is copied under the lock. The call happens outside it, so a hook may itself
    // call OnReload without deadlock.
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) (*hook)();
}

}  // namespace internal

void Load() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  Err err = ec ? Error("working directory: " + ec.message()) : LoadFrom(cwd.string());
  if (err) {
    log::Print(err->message());
    // A start without readable settings, or with a watch that cannot be set up, ends here.
    std::exit(1);
  }
}

void SetForTesting(std::string_view yaml_text) {
  internal::ParsedSettings parsed = internal::Settings::Parse(yaml_text);
  // Thrown before Replace, so a bad text leaves the current values as they were.
  if (!parsed.settings) throw std::invalid_argument(parsed.error);
  Data.source_->Replace(std::move(parsed.settings));
}

bool WatchRunningForTesting() {
  std::lock_guard<std::mutex> lock(WatchMutex());
  return CurrentWatch() != nullptr && CurrentWatch()->Running();
}

}  // namespace att::config
