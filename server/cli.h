// The server binary's command line. Without arguments it serves; each of these does one
// thing and exits, binding no port:
//
//   server --help           usage, the environment variables it reads, where config.yaml
//                           is looked for; exit 0
//   server --version        version and build id; exit 0
//   server --check-config   the start-up checks of server/checks.h plus a database
//                           connection and ping (at most kDatabaseCheckBound); prints one
//                           line per problem on standard output, or "config OK"; exit 0
//                           when there is no problem, 1 otherwise (also when no config
//                           file reads)
//   server --print-schema   the GraphQL schema as served (what introspection reports), in
//                           SDL, on standard output; exit 0; needs no database
//
// Anything else, or more than one argument, prints one usage line on standard error and
// exits 2.
#ifndef ATT_SERVER_CLI_H_
#define ATT_SERVER_CLI_H_

#include <chrono>
#include <string>

namespace att::server {

enum class Mode { kServe, kHelp, kVersion, kCheckConfig, kPrintSchema, kUsageError };

struct CommandLine {
  Mode mode = Mode::kServe;
  std::string program;       // argv[0] without its directory, for the texts
  std::string bad_argument;  // for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// Runs a mode other than kServe and returns the exit status.
int RunCommand(const CommandLine& command);

// How long --check-config waits for the database to answer: connection, login and ping.
inline constexpr std::chrono::seconds kDatabaseCheckBound{5};

}  // namespace att::server

#endif  // ATT_SERVER_CLI_H_
