/*
 * Turns the raw variables of a request into the values the executor reads, or into one error for
 * the first that does not fit. CoerceVariableValues walks the operation's variable definitions in
 * order, resolves each type, and settles absent values and top-level nulls itself. Any other value
 * is moved out of the input and handed to a fresh VariableCoercer, which descends through lists
 * and input objects and rewrites the value in place. When a check fails, the coercer keeps the
 * message, the offending value and the path to it, and the caller joins these into the error text.
 */
#include "lib/graphql/execution/operation.h"

#include <charconv>

#include "lib/graphql/execution/input.h"
#include "lib/graphql/language/printer.h"

namespace graphql::execution {

namespace {

// A value as the reference implementation's inspect() prints it in messages.
void Inspect(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kArray: {
      const json::Array& a = v.as_array();
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ", ";
        Inspect(out, a[i]);
      }
      out.push_back(']');
      return;
    }
    case json::Kind::kObject: {
      const json::Object& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      // Filled objects are padded with spaces and their names stay unquoted, so {"a":"x"} prints
      // as { a: "x" }; only the leaves go through json::Write and keep JSON quoting.
      out += "{ ";
      for (size_t i = 0; i < o.size(); ++i) {
        if (i > 0) out += ", ";
        out += o[i].name;
        out += ": ";
        Inspect(out, o[i].value);
      }
      out += " }";
      return;
    }
    default:
      json::Write(out, v);
  }
}

std::string InspectValue(const json::Value& v) {
  std::string s;
  Inspect(s, v);
  return s;
}

// Accepts an optional minus followed by at least one digit. "-" alone, "1.0", "1e3" and a leading
// plus all fail; the range is left to FitsInt64.
bool IsIntegerText(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool FitsInt64(std::string_view t) {
  // std::from_chars takes a minus but no plus, so a plus has to go first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t v;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Both tests are needed: ec reports overflow, as for 9223372036854775808, while ptr short of the
  // end means that trailing characters were left unread.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// One step from a variable down into its value: a list position when index is 0 or more, otherwise
// the input field named by key. The key is only a view, so the name it refers to must outlive the
// step.
struct PathStep {
  std::string_view key;
  int64_t index = -1;
};

// Coerces the value of a single variable. A failed Coerce leaves its steps in path_, so an
// instance must not be used again after a failure; CoerceVariableValues makes a new one for each
// variable.
class VariableCoercer {
 public:
  explicit VariableCoercer(const schema::Schema& schema) : schema_(schema) {}

  // Coerces `value` in place; on failure sets error_ (the part after "got invalid value").
  bool Coerce(const schema::TypeRef& type, json::Value& value) {
    // Null is settled before the non-null wrapper is stripped, since the wrapper is what decides
    // it. A null for a nullable list stays null and does not become a list holding null.
    if (value.is_null()) {
      if (type.IsNonNull()) {
        return Fail(value,
                    "Expected non-nullable type \"" + type.ToString() + "\" not to be null.");
      }
      return true;
    }
    const schema::TypeRef& t = type.Nullable();
    if (t.IsList()) {
      if (!value.is_array()) {
        // A single value stands for a list of one.
        if (!Coerce(*t.of_type, value)) return false;
        json::Array one;
        one.push_back(std::move(value));
        value = json::Value(std::move(one));
        return true;
      }
      json::Array& items = value.as_array();
      for (size_t i = 0; i < items.size(); ++i) {
        // The step must be in place before the item is coerced, because Fail copies path_ as it
        // stands at that moment. It is popped only on success.
        path_.push_back(PathStep{{}, static_cast<int64_t>(i)});
        if (!Coerce(*t.of_type, items[i])) return false;
        path_.pop_back();
      }
      return true;
    }
    const schema::NamedType& named = *t.named;
    switch (named.kind()) {
      case schema::TypeKind::kScalar:
        return CoerceScalar(named, value);
      case schema::TypeKind::kEnum: {
        if (!value.is_string()) {
          return Fail(value, "Enum \"" + std::string(named.name()) +
                                 "\" cannot represent non-string value: " + InspectValue(value) +
                                 ".");
        }
        if (named.FindEnumValue(value.as_string()) == nullptr) {
          return Fail(value, "Value \"" + value.as_string() + "\" does not exist in \"" +
                                 std::string(named.name()) + "\" enum.");
        }
        return true;
      }
      case schema::TypeKind::kInputObject:
        return CoerceObject(named, value);
      default:
        return Fail(value, "Expected an input type.");
    }
  }

  const std::string& error() const { return error_; }
  const json::Value& invalid() const { return invalid_; }
  // " at \"name.field[0]\"" for a failure inside the value, else empty.
  std::string Where(std::string_view variable) const {
    if (failed_path_.empty()) return {};
    std::string s = " at \"";
    s += variable;
    // For the steps items, 2, name below the variable input this gives "input.items[2].name".
    for (const PathStep& p : failed_path_) {
      if (p.index >= 0) {
        s += '[';
        s += std::to_string(p.index);
        s += ']';
      } else {
        s += ".";
        s += p.key;
      }
    }
    s += "\"";
    return s;
  }

 private:
  // Returns false so that a check can end with `return Fail(...)`. Callers pass that false
  // straight up, so the first failure is the one that stays recorded.
  bool Fail(const json::Value& value, std::string message) {
    error_ = std::move(message);
    invalid_ = value;
    failed_path_ = path_;
    return false;
  }

  // Checks the built-in scalars by name but converts nothing: a number given for a String remains
  // a JSON number, and a numeric string given for an Int remains a string.
  bool CoerceScalar(const schema::NamedType& type, json::Value& value) {
    std::string_view name = type.name();
    if (name == "String") {
      if (value.is_string() || value.is_number()) return true;
      return Fail(value, "String cannot represent a non string value: " + InspectValue(value));
    }
    if (name == "ID") {
      if (value.is_string() || value.is_number()) return true;
      return Fail(value, "ID cannot represent value: " + InspectValue(value));
    }
    if (name == "Int") {
      if (value.is_number()) {
        const std::string& t = value.number_text();
        // The form is tested before the range so that each gets its own message: 1.5 is a
        // non-integer value, 9223372036854775808 a non 64-bit one.
        if (!IsIntegerText(t)) {
          return Fail(value, "Int cannot represent non-integer value: " + InspectValue(value));
        }
        if (!FitsInt64(t)) {
          return Fail(value, "Int cannot represent non 64-bit signed integer value: " +
                                 InspectValue(value));
        }
        return true;
      }
      if (value.is_string()) {
        std::string_view t = value.as_string();
        // IsIntegerText knows no plus, so it is dropped here to let "+42" pass. A string of digits
        // that is out of range falls through to the non-integer message below.
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        if (IsIntegerText(t) && FitsInt64(t)) return true;
      }
      return Fail(value, "Int cannot represent non-integer value: " + InspectValue(value));
    }
    if (name == "Float") {
      if (value.is_number()) return true;
      return Fail(value, "Float cannot represent non numeric value: " + InspectValue(value));
    }
    if (name == "Boolean") {
      if (value.is_bool()) return true;
      return Fail(value, "Boolean cannot represent a non boolean value: " + InspectValue(value));
    }
    return true;  // a scalar of the schema's own takes any JSON value
  }

  // Builds a new object in the order of the schema's input fields. Defaults fill the gaps, and a
  // nullable field that was left out without a default stays absent instead of becoming null.
  bool CoerceObject(const schema::NamedType& type, json::Value& value) {
    if (!value.is_object()) {
      return Fail(value, "Expected type \"" + std::string(type.name()) + "\" to be an object.");
    }
    json::Object& given = value.as_object();
    // Unknown names are looked for first because the loop below visits only the schema's fields
    // and would silently drop a misspelled one.
    for (const json::Member& m : given) {
      if (type.FindInputField(m.name) == nullptr) {
        return Fail(value, "Field \"" + m.name + "\" is not defined by type \"" +
                               std::string(type.name()) + "\".");
      }
    }
    json::Object out;
    for (const schema::InputValue& f : type.input_fields()) {
      json::Value* v = nullptr;
      for (json::Member& m : given) {
        // The search runs on after a match, so the last member wins when a name is repeated.
        if (m.name == f.name) v = &m.value;
      }
      if (v == nullptr) {
        // The default is tried before the non-null check, so a non-null field that has a default
        // may be left out. An explicit null is not an absence: it goes to Coerce and fails there.
        if (f.default_value != nullptr) {
          out.push_back(
              json::Member{std::string(f.name), LiteralToJson(*f.default_value, nullptr)});
        } else if (f.type->IsNonNull()) {
          return Fail(value, "Field \"" + std::string(f.name) + "\" of required type \"" +
                                 f.type->ToString() + "\" was not provided.");
        }
        continue;
      }
      path_.push_back(PathStep{f.name, -1});
      if (!Coerce(*f.type, *v)) return false;
      path_.pop_back();
      out.push_back(json::Member{std::string(f.name), std::move(*v)});
    }
    // `given` refers into `value`, so the replacement has to wait until the last field has been
    // taken from it.
    value = json::Value(std::move(out));
    return true;
  }

  const schema::Schema& schema_;
  // Steps from the variable to the value being coerced right now.
  std::vector<PathStep> path_;
  std::vector<PathStep> failed_path_;
  std::string error_;
  json::Value invalid_;
};

Error VariableError(const ast::Document& document, const ast::VariableDefinition& def,
                    std::string message) {
  Error e(std::move(message));
  // The location is that of the definition in the query text, as the value itself comes from
  // outside the document.
  e.locations.push_back(document.LocationOf(def));
  e.WithCode(kValidationFailedCode);
  return e;
}

}  // namespace

std::expected<json::Object, Error> CoerceVariableValues(const schema::Schema& schema,
                                                        const ast::Document& document,
                                                        const ast::OperationDefinition& operation,
                                                        json::Object input) {
  json::Object coerced;
  // Declared outside the loop so that it outlives every `type` obtained with it.
  schema::TypeRefPool pool;
  // The definitions drive the loop, so input members that the operation does not define are
  // ignored, and the result follows definition order.
  for (const ast::VariableDefinition& def : operation.variable_definitions) {
    std::string_view name = def.variable->name.value;
    std::string var = "Variable \"$" + std::string(name) + "\"";
    const schema::TypeRef* type = schema.TypeFromAst(*def.type, pool);
    // An unknown type and an output type get the same message. It prints the type from the syntax
    // tree because `type` may be null here.
    if (type == nullptr || !type->named->IsInputType()) {
      return std::unexpected(VariableError(document, def,
                                           var + " expected value of type \"" +
                                               PrintType(*def.type) +
                                               "\" which cannot be used as an input type."));
    }
    json::Value* given = nullptr;
    for (json::Member& m : input) {
      if (m.name == name) {
        given = &m.value;
        break;
      }
    }
    if (given == nullptr) {
      // A nullable variable with neither value nor default is left out of the result, which keeps
      // "not given" distinct from an explicit null.
      if (def.default_value != nullptr) {
        coerced.push_back(
            json::Member{std::string(name), LiteralToJson(*def.default_value, nullptr)});
      } else if (type->IsNonNull()) {
        return std::unexpected(VariableError(
            document, def,
            var + " of required type \"" + type->ToString() + "\" was not provided."));
      }
      continue;
    }
    // Coerce would refuse this null too, but with the "got invalid value" wording; a null for the
    // whole variable has a message of its own.
    if (given->is_null() && type->IsNonNull()) {
      return std::unexpected(VariableError(
          document, def, var + " of non-null type \"" + type->ToString() + "\" must not be null."));
    }
    json::Value value = std::move(*given);  // large strings move, never copy
    VariableCoercer c(schema);
    if (!c.Coerce(*type, value)) {
      // With ["1","x"] for $ids of type [Int] the text reads: Variable "$ids" got invalid value
      // "x" at "ids[1]"; Int cannot represent non-integer value: "x".
      return std::unexpected(VariableError(document, def,
                                           var + " got invalid value " + InspectValue(c.invalid()) +
                                               c.Where(name) + "; " + c.error()));
    }
    coerced.push_back(json::Member{std::string(name), std::move(value)});
  }
  return coerced;
}

}  // namespace graphql::execution
