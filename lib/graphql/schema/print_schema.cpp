/*
 * Turns a schema back into GraphQL definition text, leaving out whatever is marked builtin.
 * PrintSchema drives it: an optional `schema` block comes first, then directives, then types, in
 * the order the schema lists them, with one blank line between definitions. The helpers append to
 * one shared string and leave spacing between definitions to PrintSchema, so none of them ends a
 * definition with a line feed. Descriptions, deprecations and input values each have a single
 * helper, which keeps their form the same wherever they occur.
 */
#include "lib/graphql/schema/print_schema.h"

#include <string_view>

#include "lib/graphql/language/lexer.h"
#include "lib/graphql/language/printer.h"

namespace graphql::schema {
namespace {

// Must match the default of `reason` in the prelude, since that default is what a bare
// `@deprecated` means when read back.
constexpr std::string_view kDefaultDeprecationReason = "No longer supported";

// `text` with `indent` after every line feed (empty lines stay empty).
std::string Indented(std::string_view text, std::string_view indent) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A line feed at the very end gets no indent, and the first line gets none either, so the
    // caller writes that one itself.
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += indent;
  }
  return out;
}

// A description as a block string when reading that back gives the same text (block
// strings drop common indentation and blank first and last lines, and cannot hold most
// control characters), else as an ordinary string.
std::string DescriptionLiteral(std::string_view text, std::string_view indent) {
  bool plain = true;
  for (unsigned char c : text) {
    // The unsigned type of `c` matters: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative and count as control characters.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) plain = false;
  }
  if (plain) {
    // The check below runs on the indented form, because that is what a reader will see; the added
    // indent has to vanish again as common indentation.
    std::string block = Indented(PrintBlockString(text), indent);
    // Drops the three quotes at each end, 6 characters in total.
    std::string raw = block.substr(3, block.size() - 6);
    // Undoes the escape for triple quotes by removing its backslash. The loop runs until no such
    // sequence is left, so a text that itself contains a backslash before three quotes cannot
    // match and is written as an ordinary string.
    for (size_t at; (at = raw.find("\\\"\"\"")) != std::string::npos;) raw.erase(at, 1);
    if (BlockStringValue(raw) == text) return block;
  }
  return PrintString(text);
}

// Writes the description on lines of its own, ending with a line feed so the described item can
// follow. A missing description writes nothing, whereas one that is present but empty still gets a
// literal, which keeps the two apart.
void AppendDescription(std::string& out, const std::optional<std::string_view>& description,
                       std::string_view indent) {
  if (!description) return;
  out += indent;
  out += DescriptionLiteral(*description, indent);
  out += '\n';
}

// Distinguishes three cases with a leading space: no reason is written as an explicit null,
// because leaving the argument out would bring in the default; the default reason is shortened to
// the bare directive; another reason is written out and escaped.
void AppendDeprecation(std::string& out, const Deprecation& deprecation) {
  if (!deprecation.deprecated) return;
  if (!deprecation.reason) {
    out += " @deprecated(reason: null)";
  } else if (*deprecation.reason == kDefaultDeprecationReason) {
    out += " @deprecated";
  } else {
    out += " @deprecated(reason: ";
    AppendString(out, *deprecation.reason);
    out += ')';
  }
}

// `name: Type = default @deprecated`, without description or indentation.
void AppendInputValue(std::string& out, const InputValue& value) {
  out += value.name;
  out += ": ";
  value.type->AppendTo(out);
  if (value.default_value_printed) {
    out += " = ";
    // Already GraphQL text, so it is appended without quoting or escaping.
    out += *value.default_value_printed;
  }
  AppendDeprecation(out, value.deprecation);
}

// `(a: Int, b: String)` on one line, or one argument per line when any has a
// description. Nothing for no arguments.
void AppendArguments(std::string& out, const std::vector<InputValue>& arguments,
                     std::string_view indent) {
  if (arguments.empty()) return;
  bool described = false;
  for (const InputValue& a : arguments) described = described || a.description.has_value();
  out += '(';
  if (!described) {
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i > 0) out += ", ";
      AppendInputValue(out, arguments[i]);
    }
  } else {
    // One level deeper than the owner: a field at two spaces puts its arguments at four, a
    // directive at none puts them at two. The closing parenthesis returns to the owner's indent.
    const std::string inner = std::string(indent) + "  ";
    out += '\n';
    for (const InputValue& a : arguments) {
      AppendDescription(out, a.description, inner);
      out += inner;
      AppendInputValue(out, a);
      out += '\n';
    }
    out += indent;
  }
  out += ')';
}

void AppendImplements(std::string& out, const NamedType& type) {
  bool first = true;
  for (const NamedType* i : type.interfaces()) {
    out += first ? " implements " : " & ";
    out += i->name();
    first = false;
  }
}

// Opens the brace only at the first field that is not meta, so a type with none to show ends after
// its name and interfaces; GraphQL does not allow an empty pair of braces.
void AppendFields(std::string& out, const NamedType& type) {
  bool any = false;
  for (const Field& f : type.fields()) {
    if (f.meta) continue;
    if (!any) out += " {\n";
    any = true;
    AppendDescription(out, f.description, "  ");
    out += "  ";
    out += f.name;
    AppendArguments(out, f.arguments, "  ");
    out += ": ";
    f.type->AppendTo(out);
    AppendDeprecation(out, f.deprecation);
    out += '\n';
  }
  if (any) out += '}';
}

void AppendType(std::string& out, const NamedType& type) {
  AppendDescription(out, type.description(), "");
  switch (type.kind()) {
    case TypeKind::kScalar:
      out += "scalar ";
      out += type.name();
      if (type.specified_by_url()) {
        out += " @specifiedBy(url: ";
        AppendString(out, *type.specified_by_url());
        out += ')';
      }
      break;
    case TypeKind::kObject:
    case TypeKind::kInterface:
      out += type.kind() == TypeKind::kObject ? "type " : "interface ";
      out += type.name();
      AppendImplements(out, type);
      AppendFields(out, type);
      break;
    case TypeKind::kUnion: {
      out += "union ";
      out += type.name();
      bool first = true;
      for (const NamedType* member : type.possible_types()) {
        out += first ? " = " : " | ";
        out += member->name();
        first = false;
      }
      break;
    }
    case TypeKind::kEnum:
      out += "enum ";
      out += type.name();
      if (!type.enum_values().empty()) {
        out += " {\n";
        for (const EnumValue& v : type.enum_values()) {
          AppendDescription(out, v.description, "  ");
          out += "  ";
          out += v.name;
          AppendDeprecation(out, v.deprecation);
          out += '\n';
        }
        out += '}';
      }
      break;
    case TypeKind::kInputObject:
      out += "input ";
      out += type.name();
      if (!type.input_fields().empty()) {
        out += " {\n";
        for (const InputValue& f : type.input_fields()) {
          AppendDescription(out, f.description, "  ");
          out += "  ";
          AppendInputValue(out, f);
          out += '\n';
        }
        out += '}';
      }
      break;
    case TypeKind::kList:
    case TypeKind::kNonNull:
      break;  // never named
  }
}

void AppendDirective(std::string& out, const DirectiveDefinition& d) {
  AppendDescription(out, d.description, "");
  out += "directive @";
  out += d.name;
  AppendArguments(out, d.arguments, "");
  // The grammar wants `repeatable` between the arguments and `on`.
  if (d.repeatable) out += " repeatable";
  bool first = true;
  for (ast::DirectiveLocation l : d.locations) {
    out += first ? " on " : " | ";
    out += ast::DirectiveLocationName(l);
    first = false;
  }
}

// Whether loading the printed types alone would give the same roots: each root has its
// conventional name, and no type of a conventional name is left without being that root.
bool RootsFollowNames(const Schema& schema) {
  constexpr std::pair<ast::OperationType, std::string_view> kRoots[] = {
      {ast::OperationType::kQuery, "Query"},
      {ast::OperationType::kMutation, "Mutation"},
      {ast::OperationType::kSubscription, "Subscription"},
  };
  for (const auto& [operation, name] : kRoots) {
    // Compares pointers, and two nulls count as a match: a schema with neither a mutation root nor
    // a type called Mutation passes. A plain type called Subscription that is not the root fails,
    // as its lookup succeeds while the root is null.
    if (schema.RootType(operation) != schema.FindType(name)) return false;
  }
  return true;
}

void AppendSchemaDefinition(std::string& out, const Schema& schema) {
  AppendDescription(out, schema.description(), "");
  out += "schema {\n";
  constexpr std::pair<ast::OperationType, std::string_view> kWords[] = {
      {ast::OperationType::kQuery, "query"},
      {ast::OperationType::kMutation, "mutation"},
      {ast::OperationType::kSubscription, "subscription"},
  };
  for (const auto& [operation, word] : kWords) {
    // An absent root gets no entry, which is how the block tells a reader that a type with a
    // conventional name is not a root.
    if (const NamedType* root = schema.RootType(operation)) {
      out += "  ";
      out += word;
      out += ": ";
      out += root->name();
      out += '\n';
    }
  }
  out += '}';
}

}  // namespace

std::string PrintSchema(const Schema& schema) {
  std::string out;
  // Separates by what has been written so far, so the first definition gets no blank line before
  // it, whichever kind it is.
  auto next = [&] {
    if (!out.empty()) out += "\n\n";
  };
  // A description forces the block even when the root names are conventional, since it has no
  // other place to go.
  if (schema.description() || !RootsFollowNames(schema)) {
    AppendSchemaDefinition(out, schema);
  }
  for (const DirectiveDefinition* d : schema.directives()) {
    if (d->builtin) continue;
    next();
    AppendDirective(out, *d);
  }
  for (const NamedType* type : schema.types()) {
    if (type->builtin()) continue;
    next();
    AppendType(out, *type);
  }
  // Ends the text with a single line feed; with nothing to print, the result stays an empty
  // string.
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace graphql::schema
