// The server's settings: one YAML file in the working directory, overridable key by key
// from the environment, re-read while the server runs whenever the file changes.
//
// Every caller asks `Data` at the moment it needs a value; nobody keeps a copy, so a
// change of the file takes effect at the next use.
//
//   att::config::Load();                               // once, first thing at start
//   std::string key = att::config::Data.Get("secretkey");
//   int64_t minutes = att::config::Data.GetInt("tokenExpiration");
//
// Keys are looked up without regard to case. The variable named by the key in upper
// case (TOKENEXPIRATION for tokenExpiration) wins over the file when it is set and not
// empty; it is read at every lookup.
//
// Values. The file is read with the YAML 1.2 core schema: quoted and block scalars are
// text; plain scalars are null (null, Null, NULL, ~, empty), booleans (true/True/TRUE,
// false/False/FALSE), integers (decimal, 0o octal, 0x hexadecimal), floats (including
// .inf and .nan), everything else text. Only the top-level mapping is read; a nested
// mapping or list as a value reads as no value ("" and 0).
//
// Get: text unchanged; integers in plain decimal; floats in the shortest decimal form
// that reads back to the same value, without exponent and without trailing zeros (1e3
// gives "1000", 1.50 gives "1.5"; infinities and NaN give "+Inf", "-Inf", "NaN"); booleans
// "true"/"false"; no value "".
//
// GetInt: integers unchanged (an integer beyond 64 bits is kept as a float); floats cut
// toward zero and clamped to the 64-bit range (NaN gives 0); true 1, false 0. Text, which
// includes every environment value, is read as an optional sign and decimal digits once a
// trailing "." followed only by one or more zeros is dropped ("60" and "60.0" give 60,
// "60." gives 0). Leading zeros are read as decimal ("010" gives 10); base prefixes are
// not understood in text ("0x1f" gives 0; write 0x1f unquoted in the file instead).
// Anything else, out-of-range numbers and no value give 0.
//
// Watching. The file's directory is watched with inotify on a thread of its own. The file
// is read again when a writer closes it, when a file is moved or linked into its place,
// and when the file its path resolves to changes (a link on the way re-pointed). A new
// file created in place is read once its creator closes it, never empty and half-written
// at creation; partial writes by a writer that keeps the file open are not read. Each
// such change logs "config file changed <absolute path>", whether the new text read
// (its values replace the old set whole) or not (the old set stays). A text that does not
// read adds one entry with the reason, the parser's line and column included
// ("parse /etc/app/config.yaml: yaml: line 3, column 9: ...; keeping the previous
// settings"). A blank text (no bytes, only white space and comments, or a lone null: what
// an editor that truncates before it writes leaves for a moment) is not applied either,
// since it would clear every key at once; it adds "config.yaml is empty; keeping the
// previous settings" (with the file's own name). At start a blank file is read as a set
// without values, as before. After a text that was applied, the hook set by OnReload
// runs. Deleting the file ends the watch for the rest of the run.
#ifndef ATT_PKG_CONFIG_CONFIG_H_
#define ATT_PKG_CONFIG_CONFIG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"

namespace att::config {

namespace internal {
class Source;
}  // namespace internal

class ConfigReader;
Err LoadFrom(const std::string& dir, bool watch);
void SetForTesting(std::string_view yaml_text);

// A handle on a set of settings. Copies share the same settings. Get and GetInt are safe
// to call from any number of threads while the file watch replaces the values.
class ConfigReader {
 public:
  // A reader with no values: every key reads as "" / 0 unless the environment sets it.
  ConfigReader();

  std::string Get(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  // Changes whenever the values are replaced (the file read again, SetForTesting), and
  // costs one atomic load: a caller that derives something from a key on a hot path can
  // keep it until this moves on. The environment is not covered (it is read by each Get
  // and GetInt).
  uint64_t Generation() const;

  // The keys of the current file as it spells them, in file order (the environment adds
  // none). For the start-up checks; allocates, so not for the request path.
  std::vector<std::string> FileKeys() const;

 private:
  friend Err LoadFrom(const std::string& dir, bool watch);
  friend void SetForTesting(std::string_view yaml_text);

  std::shared_ptr<internal::Source> source_;
};

// The process-wide settings. Until Load succeeds they hold no values.
extern ConfigReader Data;

// Finds config.{json,toml,yaml,yml,properties,props,prop,hcl,tfvars,dotenv,env,ini} or
// plain "config" (the first that exists, in this order) in the working directory, parses
// it as YAML whatever its name, publishes the values in Data and starts watching the
// file. On failure it logs the error and ends the process with exit status 1.
void Load();

// Load's work for the directory `dir` (made absolute), returning the error instead of
// ending the process. A previous watch started by Load/LoadFrom is stopped first, so tests
// can load several directories in turn. With `watch` false the file is read once and not
// watched (a command that reads the settings and ends).
Err LoadFrom(const std::string& dir, bool watch = true);

// The absolute path of the file the last successful Load/LoadFrom read; "" before that.
std::string FilePath();

// Sets the function the watch calls, on its own thread, after each change whose text was
// applied (replacing any earlier one; an empty function removes it). The server reruns
// its start-up checks there, so that a typo made while it runs is reported at once.
void OnReload(std::function<void()> hook);

// Replaces Data's values by those of `yaml_text` (no file, no watch change). For tests of
// this and other modules. Throws std::invalid_argument when the text is not a valid
// settings document.
void SetForTesting(std::string_view yaml_text);

// Changes of the watched file acted upon since start (each also logged as "config file
// changed"): `applied` when the new text read and replaced the values, `rejected` when
// it did not read or was blank and the old values stayed. For metrics.
struct ReloadCounts {
  uint64_t applied = 0;
  uint64_t rejected = 0;
};
ReloadCounts Reloads();

// True while a file watch started by Load/LoadFrom is running (it ends when the file is
// deleted). For tests.
bool WatchRunningForTesting();

}  // namespace att::config

#endif  // ATT_PKG_CONFIG_CONFIG_H_
