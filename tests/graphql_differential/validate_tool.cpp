// Runs our parser and validator over a corpus and prints one JSON line per document:
//   {"name": ..., "schema": "test"|"real", "valid": bool, "phase": "parse"|"validate",
//    "locations": [[line, column], ...], "messages": [...]}
// With --sdl test|real it prints that schema's SDL instead (prelude excluded), so that
// the reference implementation validates against exactly the same text.
//
// Corpus format: records "@@@ <schema> <name> <byte count>\n" followed by that many bytes.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "graphqls/sources.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/schema/schema.h"
#include "lib/graphql/text/escape.h"
#include "lib/graphql/validation/test_schema.h"
#include "lib/graphql/validation/validate.h"

namespace {

using att::text::AppendJsonString;

// Only the exact name "real" picks the service's schema; any other name gives the test schema. The
// record lookup in main follows the same rule, so change both together.
std::vector<graphql::schema::SchemaSource> Sources(const std::string& which) {
  if (which == "real") return att::graphqls::SchemaSources();
  return {{"test.graphql", std::string(graphql::validation::testing::kTestSchemaSdl)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sdl") {
    for (const auto& source : Sources(argv[2])) std::cout << source.text << "\n";
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: validate_tool CORPUS | --sdl test|real\n";
    return 2;
  }
  // Index 0 is the test schema and index 1 the real one, which the lookup below relies on. Both
  // load before the corpus is read, so a schema that fails to load ends the run before any result
  // line is printed.
  graphql::schema::SchemaPtr schemas[2];
  for (int i = 0; i < 2; ++i) {
    auto loaded = graphql::schema::LoadSchema(Sources(i == 0 ? "test" : "real"));
    if (!loaded) {
      for (const auto& e : loaded.error()) std::cerr << graphql::schema::LoadErrorText(e) << "\n";
      return 1;
    }
    schemas[i] = *loaded;
  }
  // Binary mode keeps the offsets equal to the byte counts in the record headers; newline
  // translation would shift them.
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string corpus = buffer.str();
  std::size_t pos = 0;
  while (pos < corpus.size()) {
    std::size_t eol = corpus.find('\n', pos);
    // Fields are split at white space, so a name cannot contain a space. For "@@@ test a 5" at pos
    // 0, eol is 12, the text is bytes 13 to 17 and the next record must start at 18. A newline
    // between records therefore has to be counted in the length.
    std::istringstream header(corpus.substr(pos, eol - pos));
    std::string marker, schema_name, name;
    std::size_t length = 0;
    header >> marker >> schema_name >> name >> length;
    // A wrong marker means the byte counts no longer line up, so nothing after it can be read
    // reliably and the run stops.
    if (marker != "@@@") {
      std::cerr << "bad corpus record at byte " << pos << "\n";
      return 2;
    }
    std::string text = corpus.substr(eol + 1, length);
    pos = eol + 1 + length;
    const graphql::schema::Schema& schema = *schemas[schema_name == "real" ? 1 : 0];

    std::string out = "{\"name\":";
    AppendJsonString(out, name);
    out += ",\"schema\":";
    AppendJsonString(out, schema_name);
    // Parse and validation errors are brought to one shape here, so the output code below serves
    // both. A parse failure gives exactly one entry.
    std::vector<std::pair<std::vector<graphql::SourceLocation>, std::string>> errors;
    auto parsed = graphql::Parse(text);
    if (!parsed) {
      out += ",\"phase\":\"parse\"";
      errors.push_back({parsed.error().locations, parsed.error().message});
    } else {
      out += ",\"phase\":\"validate\"";
      for (auto& e : graphql::validation::Validate(schema, **parsed)) {
        // The rule name leads the message, so the output shows which rule rejected the document.
        errors.push_back({e.locations, std::string(e.rule) + ": " + e.message});
      }
    }
    out += errors.empty() ? ",\"valid\":true" : ",\"valid\":false";
    out += ",\"locations\":[";
    bool first = true;
    for (const auto& [locations, message] : errors) {
      // Locations of all errors go into one flat list. Two errors with two and one locations give
      // three pairs and two messages, so the lists cannot be matched up by index.
      for (const auto& l : locations) {
        if (!first) out += ',';
        first = false;
        out += "[" + std::to_string(l.line) + "," + std::to_string(l.column) + "]";
      }
    }
    out += "],\"messages\":[";
    first = true;
    for (const auto& [locations, message] : errors) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, message);
    }
    out += "]}";
    std::cout << out << "\n";
  }
  return 0;
}
