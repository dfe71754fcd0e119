/*
 * Turns the command line into a mode and runs the modes that print something and exit.
 * ParseCommandLine only classifies the arguments and prints nothing; main passes every mode but
 * kServe to RunCommand, whose result becomes the exit status. The configuration check is the
 * exception: it ends the process itself and never returns through RunCommand. Results go to
 * standard output, while usage and schema errors go to standard error.
 */
#include "server/cli.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/generated/executable_schema.h"
#include "lib/graphql/schema/print_schema.h"
#include "pkg/buildinfo/buildinfo.h"
#include "pkg/config/config.h"
#include "server/checks.h"

namespace att::server {
namespace {

constexpr std::string_view kUsage = "[--help | --version | --check-config | --print-schema]";

int Help(const CommandLine& c) {
  fmt::print(
      "Usage: {0} {1}\n"
      "\n"
      "Without an argument, serves the attendance GraphQL API on the port PORT names:\n"
      "GraphQL at /query, the GraphQL playground at /, stored photos at /img/....\n"
      "SIGTERM or SIGINT drains running requests and stops it.\n"
      "\n"
      "Modes (each exits without binding a port):\n"
      "  --help          print this text\n"
      "  --version       print the version and the build id\n"
      "  --check-config  check the configuration and connect to its database; print one\n"
      "                  line per problem, or \"config OK\"; exit status 0 when there is\n"
      "                  no problem, 1 otherwise\n"
      "  --print-schema  print the GraphQL schema as served, in SDL (needs no database)\n"
      "\n"
      "Configuration: config.yaml in the working directory (also found as config.json,\n"
      "config.toml, config.yml, config.properties, config.props, config.prop,\n"
      "config.hcl, config.tfvars, config.dotenv, config.env, config.ini or config; always\n"
      "read as YAML). The file is watched while serving. Every key can be overridden by\n"
      "the environment variable named by the key in upper case (DBHOST, SECRETKEY, ...).\n"
      "\n"
      "Environment:\n"
      "  PORT          HTTP port of the API (default 8080)\n"
      "  METRICS_PORT  when set, a second listener on this port serves Prometheus\n"
      "                metrics at /metrics\n"
      "  TMPDIR        folder for temporary files of large uploads (default /tmp)\n",
      c.program, kUsage);
  return 0;
}

int Version() {
  fmt::print("attendance-server {} (build {})\n", build::Version(), build::BuildId());
  return 0;
}

// Ends the process without running static destructors: a database attempt given up on
// may still be running on its thread, inside the client library.
[[noreturn]] void Finish(int status) {
  // std::_Exit does not flush stdio buffers, so without these calls lines printed to a pipe or
  // file could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void CheckConfig() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    fmt::print("working directory: {}\n", ec.message());
    Finish(1);
  }
  // Nothing below can be checked without a loaded configuration, so a failure here is the only
  // line printed.
  if (Err err = config::LoadFrom(cwd.string(), /*watch=*/false)) {
    fmt::print("{}\n", err->message());
    Finish(1);
  }
  std::vector<std::string> problems =
      ConfigProblems(std::filesystem::path(config::FilePath()).filename().string());
  // Tried even when the settings already have problems, so one run reports both kinds, the
  // database line last.
  if (std::optional<std::string> db = DatabaseProblem(kDatabaseCheckBound)) {
    problems.push_back(std::move(*db));
  }
  for (const std::string& line : problems) fmt::print("{}\n", line);
  if (problems.empty()) fmt::print("config OK\n");
  Finish(problems.empty() ? 0 : 1);
}

int PrintSchema() {
  auto schema = generated::LoadSchema();
  if (!schema) {
    fmt::print(stderr, "{}\n", schema.error());
    return 1;
  }
  // The schema text is an argument, not the format string, because fmt would read the braces of
  // SDL as replacement fields.
  fmt::print("{}", graphql::schema::PrintSchema(**schema));
  return 0;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  // "/opt/bin/server" gives "server"; the fallback covers an empty argv or a null first entry.
  c.program = argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string()
                                             : std::string("server");
  if (argc <= 1) return c;
  const std::string_view arg = argv[1];
  if (arg == "--help") {
    c.mode = Mode::kHelp;
  } else if (arg == "--version") {
    c.mode = Mode::kVersion;
  } else if (arg == "--check-config") {
    c.mode = Mode::kCheckConfig;
  } else if (arg == "--print-schema") {
    c.mode = Mode::kPrintSchema;
  } else {
    c.mode = Mode::kUsageError;
    c.bad_argument = arg;
  }
  // The first bad argument is the one reported: "--help x" names "x", while "--foo x" keeps
  // "--foo" from the branch above.
  if (argc > 2 && c.mode != Mode::kUsageError) {
    c.mode = Mode::kUsageError;
    c.bad_argument = argv[2];  // a mode takes no argument
  }
  return c;
}

int RunCommand(const CommandLine& c) {
  switch (c.mode) {
    case Mode::kHelp:
      return Help(c);
    case Mode::kVersion:
      return Version();
    case Mode::kCheckConfig:
      // No return is needed: CheckConfig is [[noreturn]], so control cannot fall into the next
      // case.
      CheckConfig();
    case Mode::kPrintSchema:
      return PrintSchema();
    case Mode::kServe:
    case Mode::kUsageError:
      break;
  }
  // The {:?} format quotes and escapes the argument, so an empty one shows as "" and control
  // characters stay visible.
  fmt::print(stderr, "{}: unexpected argument {:?}; usage: {} {}\n", c.program, c.bad_argument,
             c.program, kUsage);
  return 2;
}

}  // namespace att::server
