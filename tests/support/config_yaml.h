// Pieces of the config.yaml files that tests write for the server: a quoted scalar, and
// the lines that point the server at a database.
//
//   ServerProcess server(DbConfigYaml(s.user, s.password, s.host, s.port, db.name()) +
//                        "secretkey: " + YamlQuote(secret) + "\n");
#ifndef ATT_TESTS_SUPPORT_CONFIG_YAML_H_
#define ATT_TESTS_SUPPORT_CONFIG_YAML_H_

#include <string>
#include <string_view>

namespace att::e2e {

// A text as a double-quoted YAML scalar (quotes and backslashes escaped).
std::string YamlQuote(std::string_view v);

// DBuser, DBpass, DBhost, DBport and DBname, one line each, every value quoted.
std::string DbConfigYaml(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view port, std::string_view database);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_CONFIG_YAML_H_
