// libFuzzer target: any bytes given to the parser and, when they parse, to the schema
// loader. Beyond "no crash, no sanitizer report" it checks that every printed value
// parses back to the same text and that error positions lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/language/printer.h"
#include "lib/graphql/schema/schema.h"

namespace {

using namespace graphql;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The printed text is wrapped as the argument of a one-field query, so 1 becomes {f(a: 1)} and
// goes through the ordinary parser. Printed texts are compared, not trees, so the printer has to
// reproduce its own output exactly.
void CheckValueRoundTrip(const ast::Value& value) {
  std::string printed = PrintValue(value);
  auto again = Parse("{f(a: " + printed + ")}");
  Check(again.has_value());
  const auto* field = ast::As<ast::Field>((*again)->operations()[0]->selection_set->selections[0]);
  Check(PrintValue(*field->arguments[0].value) == printed);
}

// The budget limits depth, not the number of selections: each nested set gets one less, and sets
// below the last level go unchecked. Spreads are not followed, so fragments that refer to each
// other cannot make this loop; the caller walks each fragment's body separately.
void WalkSelections(const ast::SelectionSet* set, int budget) {
  if (set == nullptr || budget == 0) return;
  for (const ast::Selection* selection : set->selections) {
    if (const auto* field = ast::As<ast::Field>(selection)) {
      Check(!field->name.empty());
      for (const ast::Argument& arg : field->arguments) CheckValueRoundTrip(*arg.value);
      WalkSelections(field->selection_set, budget - 1);
    } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
      WalkSelections(inline_fragment->selection_set, budget - 1);
    } else {
      Check(ast::As<ast::FragmentSpread>(selection) != nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = Parse(text);
  if (!doc) {
    // Equality is allowed because input can end too early, as "{" does, putting the error just
    // past the last byte.
    Check(doc.error().offset <= size);
    Check(doc.error().locations.size() == 1);
    Check(doc.error().locations[0].line >= 1 && doc.error().locations[0].column >= 1);
    Check(doc.error().message.starts_with("Syntax Error: "));
    return 0;
  }
  const ast::Document& d = **doc;
  bool type_system = false;
  for (const ast::Definition* def : d.definitions()) {
    Check(def->loc.start <= def->loc.end && def->loc.end <= size);
    if (!ast::IsExecutableDefinition(def->kind)) type_system = true;
  }
  for (const ast::OperationDefinition* op : d.operations()) {
    for (const ast::VariableDefinition& var : op->variable_definitions) {
      std::string type = PrintType(*var.type);
      Check(!type.empty());
      if (var.default_value != nullptr) CheckValueRoundTrip(*var.default_value);
    }
    WalkSelections(op->selection_set, 64);
  }
  for (const ast::FragmentDefinition* fragment : d.fragments()) {
    // This asks only that the name resolves, not that it resolves to this very definition, so a
    // repeated fragment name does not trip it.
    Check(d.FindFragment(fragment->name.value) != nullptr);
    WalkSelections(fragment->selection_set, 64);
  }
  // One type system definition is enough to send the whole text to the loader, executable
  // definitions included; purely executable documents skip it.
  if (type_system) {
    graphql::schema::SchemaSource source{"fuzz.graphqls", text};
    auto schema = graphql::schema::LoadSchema(std::span(&source, 1));
    if (schema) {
      // Pointers are compared, so a lookup that returned another type of the same name would fail.
      for (const auto* type : (*schema)->types_by_name())
        Check((*schema)->FindType(type->name()) == type);
    } else {
      for (const auto& error : schema.error()) {
        Check(error.locations.size() == 1 && error.locations[0].line >= 1);
      }
    }
  }
  return 0;
}
