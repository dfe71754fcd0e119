// Checks of the settings that find at start what the server would otherwise show only
// later, or never: a misspelled key that is silently ignored, tokens signed with an empty
// key, a key file that makes the first login answer INTERNAL_SERVER_ERROR, a photo folder
// that a selfie cannot be written to or a photo cannot be read from.
//
// They only warn: the server starts whatever they find, as it always has. The server logs
// the problems at start and again after every applied change of the file; the command
// `server --check-config` prints them (plus a database connection check) and exits 1
// when there is any.
//
//   for (const std::string& problem : att::server::ConfigProblems("config.yaml")) ...
//
// Values are the effective ones: an environment variable that overrides a key (see
// pkg/config/config.h) is what is checked, and the text names it. Unknown keys are looked
// for in the file only.
#ifndef ATT_SERVER_CHECKS_H_
#define ATT_SERVER_CHECKS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace att::server {

// A key of config.yaml that the server reads, with what it means.
struct KnownKey {
  std::string_view name;     // as documented ("tokenExpiration"); lookups ignore case
  std::string_view meaning;  // one line, for the README's key table
};

// Every key the server reads, in the order of the README's table. The one list of them:
// a key that is read anywhere must be here, or the checks call it unknown.
std::span<const KnownKey> KnownKeys();

// The known key nearest to `key` by edit distance (insertions, deletions, substitutions
// and swaps of neighbours, without regard to case) when it is near enough to be a typo
// of it: at most 1 edit for keys up to 5 characters, 2 up to 9, 3 beyond. Ties go to the
// earlier key of KnownKeys. Nothing for a known key itself.
std::optional<std::string_view> NearestKnownKey(std::string_view key);

// The most bytes of the key file that are read to look for its PEM block. A PEM RSA key
// of 16384 bits takes about 12 KiB; a larger file is reported as too large instead of
// being read (login itself still reads it whole).
inline constexpr size_t kMaxKeyFileBytes = 1 << 20;

// The problems of the current settings (att::config::Data), one line of text each, in
// this order (see README "Configuration" for the texts):
//   - each key of the file that the server does not read, e.g.
//     `config.yaml: unknown key "tokenExpiraton" (did you mean "tokenExpiration"?)`,
//     where "config.yaml" is `file_name`;
//   - an empty or missing secretkey;
//   - a tokenExpiration that is not a positive number of minutes;
//   - a privatekey that is not set, cannot be read, is larger than kMaxKeyFileBytes, or
//     whose first PEM block is not "RSA PRIVATE KEY" (the check each login makes);
//   - a document folder that is not set, does not end in "/", does not exist, or where
//     the process may not create files (access W_OK|X_OK on document + "selfie_attachment/"
//     when that exists, else on document);
//   - each photo folder served at /img/ (clockInFolder, clockOutFolder, cutiFolder,
//     ijinFolder) that is not set, does not end in "/", does not exist, is not a
//     directory, or that the process may not read (access R_OK|X_OK).
// Reads the file system; allocates. Not for the request path.
std::vector<std::string> ConfigProblems(std::string_view file_name);

// Logs ConfigProblems of the loaded file (att::config::FilePath), one entry each.
void LogConfigProblems();

// Opens one connection to the database of the settings (DBuser, DBpass, DBhost, DBport,
// DBname) and pings it, giving up after `bound` (the client's time-outs are set to it as
// well). The problem as one line ("database: ..."), or nothing when the database
// answered. An attempt given up on keeps running on a thread of its own: for a process
// that ends soon after (server --check-config).
std::optional<std::string> DatabaseProblem(std::chrono::seconds bound);

}  // namespace att::server

#endif  // ATT_SERVER_CHECKS_H_
