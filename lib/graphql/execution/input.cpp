/*
 * Turns the arguments written on a field or directive into ArgValue slots and gives resolvers
 * typed access to them. CoerceArguments pairs each definition with the written argument of the
 * same name. CoerceArgument then picks the source of the value: the literal in the document, the
 * variable's JSON or the declared default. CoerceValue stores nulls, lists, input objects and
 * enums, and leaves the other named types to CoerceScalar. A failure comes back as an unexpected
 * Error and ends the run, so the caller's Arguments are replaced only when the whole set
 * succeeded.
 */
#include "lib/graphql/execution/input.h"

#include <charconv>
#include <cstdlib>

namespace graphql::execution {

// The result is a reference, so the fallback is a static that outlives the call. An index past the
// end reaches Empty() and reads as empty text too. Enum arguments also keep their name in `str`
// and can be read here.
const std::string& Arguments::String(size_t i) const {
  static const std::string kEmpty;
  const ArgValue& v = (*this)[i];
  return v.str ? *v.str : kEmpty;
}

// Does not look at the kind: `str` is filled only for strings and enums. Omitted, null and
// out-of-range arguments all read as nullopt; a resolver that must tell omitted from null has to
// look at the ArgValue's kind.
const std::optional<std::string>& Arguments::OptString(size_t i) const { return (*this)[i].str; }

std::optional<int64_t> Arguments::OptInt(size_t i) const {
  const ArgValue& v = (*this)[i];
  // The kind decides, because int_value is 0 by default and could not be told from a real zero. A
  // float argument gives nullopt and is not rounded.
  if (v.kind != ArgValue::Kind::kInt) return std::nullopt;
  return v.int_value;
}

// Null and absent both give nullopt, so Bool(i, true) is true for an explicit null as well.
std::optional<bool> Arguments::OptBool(size_t i) const {
  const ArgValue& v = (*this)[i];
  if (v.kind != ArgValue::Kind::kBool) return std::nullopt;
  return v.bool_value;
}

// The shared kAbsent value behind out-of-range indexes. It is static because operator[] returns a
// reference to it.
const ArgValue& Arguments::Empty() {
  static const ArgValue kEmpty;
  return kEmpty;
}

// Walks the literal recursively and builds a JSON tree of its own. With `variables` null, each
// variable counts as absent.
json::Value LiteralToJson(const ast::Value& value, const json::Object* variables) {
  switch (value.kind) {
    case ast::Kind::kVariable: {
      const auto& v = static_cast<const ast::Variable&>(value);
      // The variables are JSON already, so the value found is copied in whole without another
      // conversion.
      const json::Value* j = variables ? json::Find(*variables, v.name.value) : nullptr;
      return j ? *j : json::Value();
    }
    case ast::Kind::kIntValue:
      return json::Value::NumberText(std::string(static_cast<const ast::IntValue&>(value).text));
    case ast::Kind::kFloatValue:
      return json::Value::NumberText(std::string(static_cast<const ast::FloatValue&>(value).text));
    case ast::Kind::kStringValue:
      return json::Value(static_cast<const ast::StringValue&>(value).value);
    case ast::Kind::kBooleanValue:
      return json::Value(static_cast<const ast::BooleanValue&>(value).value);
    case ast::Kind::kEnumValue:
      // An enum name becomes a JSON string, so RED and "RED" look the same to the reader of the
      // result.
      return json::Value(static_cast<const ast::EnumValue&>(value).value);
    case ast::Kind::kListValue: {
      json::Array a;
      for (const ast::Value* v : static_cast<const ast::ListValue&>(value).values) {
        a.push_back(LiteralToJson(*v, variables));
      }
      return json::Value(std::move(a));
    }
    case ast::Kind::kObjectValue: {
      json::Object o;
      for (const ast::ObjectField& f : static_cast<const ast::ObjectValue&>(value).fields) {
        // Only a member whose value is itself an absent variable is dropped. With $x absent, {a:
        // $x, b: [$x]} becomes {"b": [null]}. A variable that is present but null keeps its
        // member, with the value null.
        if (const auto* var = ast::As<ast::Variable>(f.value)) {
          if (variables == nullptr || json::Find(*variables, var->name.value) == nullptr) {
            continue;
          }
        }
        o.push_back(json::Member{std::string(f.name.value), LiteralToJson(*f.value, variables)});
      }
      return json::Value(std::move(o));
    }
    default:
      return json::Value();
  }
}

namespace {

// A raw argument value: a literal of the document or a JSON value of the variables.
struct Raw {
  // One of the two pointers must be set before a Raw is passed on: RawKindName and IsNull
  // dereference `json` without a check once `literal` is null.
  const ast::Value* literal = nullptr;
  const json::Value* json = nullptr;
};

// Gives the first word of a mismatch message, such as "list" in "list is not a string".
std::string_view RawKindName(const Raw& raw) {
  if (raw.literal != nullptr) {
    switch (raw.literal->kind) {
      case ast::Kind::kIntValue:
        return "int";
      case ast::Kind::kFloatValue:
        return "float";
      case ast::Kind::kStringValue:
        return "string";
      case ast::Kind::kBooleanValue:
        return "bool";
      case ast::Kind::kEnumValue:
        return "enum";
      case ast::Kind::kListValue:
        return "list";
      case ast::Kind::kObjectValue:
        return "object";
      default:
        return "null";
    }
  }
  switch (raw.json->kind()) {
    // Named here so that an array from a variable is worded like a list literal.
    case json::Kind::kArray:
      return "list";
    default:
      return json::KindName(raw.json->kind());
  }
}

bool IsNull(const Raw& raw) {
  return raw.literal != nullptr ? raw.literal->kind == ast::Kind::kNullValue : raw.json->is_null();
}

// Accepts the text only if all of it is one integer within int64_t: "12a", "1.0" and out-of-range
// numbers fail. The plus sign is removed first because from_chars does not take one. `out` may
// have been written even on failure ("12a" leaves 12), so read it only after true.
bool ParseInt64(std::string_view text, int64_t& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The error of an argument `argument` whose value is of a kind its type does not take
// (validation prevents it): "<kind><what>", at the argument's name.
[[gnu::cold, gnu::noinline]] std::unexpected<Error> KindMismatch(const Raw& raw,
                                                                 std::string_view what,
                                                                 std::string_view argument) {
  return std::unexpected(
      Error(std::string(RawKindName(raw)) + std::string(what), Path{std::string(argument)}));
}

// The value of a built-in scalar (or of the schema's own) into `out`; `argument` names
// the argument in the error of a value of another kind.
std::expected<void, Error> CoerceScalar(const schema::NamedType& type, std::string_view argument,
                                        const Raw& raw, ArgValue& out) {
  std::string_view name = type.name();
  const ast::Value* lit = raw.literal;
  const json::Value* js = raw.json;
  auto fail = [&](std::string_view what) { return KindMismatch(raw, what, argument); };
  // Built-in scalars are recognised by name. `lit` or `js` is null depending on the source, and
  // each branch sets out.kind only once it has a value.
  if (name == "String" || name == "ID") {
    if (const auto* s = ast::As<ast::StringValue>(lit)) {
      out.str = std::string(s->value);
    } else if (js != nullptr && js->is_string()) {
      out.str = js->as_string();
    } else if (js != nullptr && js->is_number()) {
      // A JSON number is taken for String as well as ID and keeps its text, while an integer
      // literal is taken for ID alone. So 5 from a variable gives "5" for a String, but a literal
      // 5 fails with "int is not a string".
      out.str = js->number_text();
    } else if (const auto* i = ast::As<ast::IntValue>(lit); i != nullptr && name == "ID") {
      int64_t v;
      // Parsing and printing again normalises the literal: -0 becomes "0". An integer too large
      // for int64_t keeps the text it was written with.
      out.str = ParseInt64(i->text, v) ? std::to_string(v) : std::string(i->text);
    } else {
      return fail(" is not a string");
    }
    out.kind = ArgValue::Kind::kString;
    return {};
  }
  if (name == "Int") {
    int64_t v = 0;
    bool ok = false;
    if (const auto* i = ast::As<ast::IntValue>(lit)) {
      ok = ParseInt64(i->text, v);
    } else if (js != nullptr && js->is_number()) {
      ok = ParseInt64(js->number_text(), v);
    } else if (js != nullptr && js->is_string()) {
      // A variable may carry the integer as a string, so "42" gives 42; a string literal "42" in
      // the document fails. Numbers go through their text, which means that 1.0 and 1e3 are
      // refused.
      ok = ParseInt64(js->as_string(), v);
    }
    if (!ok) return fail(" is not an int");
    out.kind = ArgValue::Kind::kInt;
    out.int_value = v;
    return {};
  }
  if (name == "Float") {
    // Copied into a std::string because strtod needs terminated text. Integer literals are taken
    // too, so 3 gives 3.0; strings are not.
    std::string text;
    if (const auto* i = ast::As<ast::IntValue>(lit)) {
      text = std::string(i->text);
    } else if (const auto* f = ast::As<ast::FloatValue>(lit)) {
      text = std::string(f->text);
    } else if (js != nullptr && js->is_number()) {
      text = js->number_text();
    } else {
      return fail(" is not a float");
    }
    out.kind = ArgValue::Kind::kFloat;
    out.float_value = std::strtod(text.c_str(), nullptr);
    return {};
  }
  if (name == "Boolean") {
    if (const auto* b = ast::As<ast::BooleanValue>(lit)) {
      // There is no conversion from other kinds: 0, 1 and "true" fail.
      out.bool_value = b->value;
    } else if (js != nullptr && js->is_bool()) {
      out.bool_value = js->as_bool();
    } else {
      return fail(" is not a bool");
    }
    out.kind = ArgValue::Kind::kBool;
    return {};
  }
  // A scalar of the schema's own: its value as JSON.
  out.kind = ArgValue::Kind::kJson;
  out.json = lit != nullptr ? LiteralToJson(*lit, nullptr) : *js;
  return {};
}

// The value of the argument `def` into `out`; a failure is the argument's error.
std::expected<void, Error> CoerceValue(const OperationContext& op, const schema::InputValue& def,
                                       const Raw& raw, ArgValue& out) {
  // Null is settled before the type is looked at. Whether the type allows null was checked by
  // CoerceArgument.
  if (IsNull(raw)) {
    out.kind = ArgValue::Kind::kNull;
    return {};
  }
  // Drops an outer non-null, so [Int!]! is handled as a list. IsList is tested before `named` is
  // used, since a wrapper has no named type of its own to ask.
  const schema::TypeRef& t = def.type->Nullable();
  if (t.IsList() || t.named->kind() == schema::TypeKind::kInputObject) {
    out.kind = ArgValue::Kind::kJson;
    // The whole value goes over as one JSON tree, with the operation's variables filled in; item
    // and member types are not consulted here.
    out.json = raw.literal != nullptr ? LiteralToJson(*raw.literal, &op.variables) : *raw.json;
    return {};
  }
  if (t.named->kind() == schema::TypeKind::kEnum) {
    // A literal must be a bare enum name, while JSON has no enums and carries the name as a
    // string. A string literal "RED" therefore fails.
    if (const auto* e = ast::As<ast::EnumValue>(raw.literal)) {
      out.str = std::string(e->value);
    } else if (raw.json != nullptr && raw.json->is_string()) {
      out.str = raw.json->as_string();
    } else {
      return KindMismatch(raw, " is not an enum value", def.name);
    }
    out.kind = ArgValue::Kind::kEnum;
    return {};
  }
  return CoerceScalar(*t.named, def.name, raw, out);
}

}  // namespace

// Leaves `out` untouched when the argument has no value, so the caller must pass a fresh ArgValue
// for it to read as kAbsent.
std::expected<void, Error> CoerceArgument(const OperationContext& op, const schema::InputValue& def,
                                          const ast::Argument* given, const ast::Node& owner,
                                          ArgValue& out) {
  const schema::TypeRef& type = *def.type;
  // An empty `what` stands for the explicit null case and switches both the adjective and the
  // ending of the message.
  auto required = [&](std::string what, const ast::Node& at) -> std::expected<void, Error> {
    Error e("Argument \"" + std::string(def.name) + "\" of " +
            (what.empty() ? "non-null" : "required") + " type \"" + type.ToString() + "\" " +
            (what.empty() ? std::string("must not be null.") : what));
    if (op.document != nullptr) e.locations.push_back(op.document->LocationOf(at));
    return std::unexpected(std::move(e));
  };
  Raw raw;
  if (given == nullptr) {
    raw.literal = def.default_value;
    if (raw.literal == nullptr) {
      if (type.IsNonNull()) return required("was not provided.", owner);
      return {};  // absent
    }
  } else if (const auto* var = ast::As<ast::Variable>(given->value)) {
    // Points into op.variables without copying. A variable that is present with null is found
    // here, so it does not fall through to the default.
    raw.json = json::Find(op.variables, var->name.value);
    if (raw.json == nullptr) {
      raw.literal = def.default_value;
      if (raw.literal == nullptr) {
        if (type.IsNonNull()) {
          return required("was provided the variable \"$" + std::string(var->name.value) +
                              "\" which was not provided a runtime value.",
                          *given->value);
        }
        return {};  // absent
      }
    }
  } else {
    raw.literal = given->value;
  }
  // An explicit null stays null: a default stands in only for a missing value.
  if (IsNull(raw) && type.IsNonNull() && given != nullptr) return required("", *given->value);
  return CoerceValue(op, def, raw, out);
}

std::expected<void, Error> CoerceArguments(const OperationContext& op,
                                           std::span<const schema::InputValue> defs,
                                           ast::List<ast::Argument> given, const ast::Node& node,
                                           Arguments& out) {
  if (defs.empty()) return {};
  // One slot per definition, so that a resolver's index follows the declaration. For definitions
  // (first, after) and a document with only after: "x", slot 0 stays absent and slot 1 holds "x".
  std::vector<ArgValue> values(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    const schema::InputValue& def = defs[i];
    const ast::Argument* match = nullptr;
    // The search starts from the definition: a written argument that matches none is passed over,
    // and of two with the same name the first counts.
    for (const ast::Argument& a : given) {
      if (a.name.value == def.name) {
        match = &a;
        break;
      }
    }
    if (auto coerced = CoerceArgument(op, def, match, node, values[i]); !coerced) {
      return coerced;
    }
  }
  out = Arguments(std::move(values));
  return {};
}

}  // namespace graphql::execution
