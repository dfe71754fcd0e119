// Literal values must be coercible to the input type of their position.
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/language/printer.h"
#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

// Checks literals as the walk enters them, using the input types the context holds for the current
// position. Lists and input objects that fit their position are left open so that their contents
// are checked in turn; anything else goes to CheckLeaf as one value. When a list or object is
// judged that way, skip_ silences the hooks until the walk leaves it, so one misplaced literal
// does not also produce errors for its contents.
class ValuesOfCorrectType final : public Rule {
 public:
  explicit ValuesOfCorrectType(ValidationContext& c) : Rule(c, "ValuesOfCorrectType") {}

  void EnterValue(const ast::Value& value) override {
    if (skip_ != nullptr) return;
    switch (value.kind) {
      case ast::Kind::kListValue: {
        const schema::TypeRef* type = context().parent_input_type();
        // The list's own position is read from parent_input_type(), unlike the other cases here.
        // Nullable() removes an outer non-null first, so [Int]! counts as a list.
        if (type == nullptr || !type->Nullable().IsList()) {
          CheckLeaf(value);
          skip_ = &value;  // the whole list was judged as one value
        }
        return;
      }
      case ast::Kind::kObjectValue: {
        // NamedOf looks through list and non-null wrappers, so a single object is accepted where a
        // list of that input type is expected.
        const schema::NamedType* type = NamedOf(context().input_type());
        if (type == nullptr || type->kind() != schema::TypeKind::kInputObject) {
          CheckLeaf(value);
          skip_ = &value;
          return;
        }
        const auto& object = static_cast<const ast::ObjectValue&>(value);
        for (const schema::InputValue& field : type->input_fields()) {
          // A field is required when it is non-null and has no default. With a: Int!, b: Int! = 1
          // and c: Int, the literal {} is reported for a alone.
          if (!field.type->IsNonNull() || field.default_value != nullptr) continue;
          bool given = false;
          // Presence is what counts here: {a: null} passes this check, and the null case reports
          // it when the walk reaches that value.
          for (const ast::ObjectField& f : object.fields)
            given = given || f.name.value == field.name;
          if (given) continue;
          Report("Field " + Quote(std::string(type->name()) + "." + std::string(field.name)) +
                     " of required type " + Quote(field.type->ToString()) + " was not provided.",
                 {value.loc.start});
        }
        return;
      }
      case ast::Kind::kNullValue: {
        const schema::TypeRef* type = context().input_type();
        if (type != nullptr && type->IsNonNull()) {
          Report("Expected value of non-null type " + Quote(type->ToString()) + ", found null.",
                 {value.loc.start});
        }
        return;
      }
      // A variable's value is not known from the document, so this rule accepts one in any
      // position.
      case ast::Kind::kVariable:
        return;
      default:
        CheckLeaf(value);
        return;
    }
  }

  void LeaveValue(const ast::Value& value) override {
    // Comparing addresses keeps the skip active while nested values are left; it ends at the value
    // that started it.
    if (skip_ == &value) skip_ = nullptr;
  }

  void EnterObjectField(const ast::ObjectField& field) override {
    // A missing input type means either an unknown field or an unknown surrounding type. The
    // parent check below separates them, and an unknown parent is not reported.
    if (skip_ != nullptr || context().input_type() != nullptr) return;
    const schema::NamedType* parent = NamedOf(context().parent_input_type());
    if (parent == nullptr || parent->kind() != schema::TypeKind::kInputObject) return;
    std::vector<std::string_view> names;
    for (const schema::InputValue& known : parent->input_fields()) names.push_back(known.name);
    Report("Field " + Quote(field.name.value) + " is not defined by type " + Quote(parent->name()) +
               "." + DidYouMean(SuggestionList(field.name.value, names)),
           {field.loc.start});
  }

 private:
  // A value standing where a scalar or enum (or, wrongly, an input object) is expected.
  void CheckLeaf(const ast::Value& value) {
    // With no known type there is nothing to check against, so the value of an undefined field
    // adds no second error.
    const schema::TypeRef* location = context().input_type();
    if (location == nullptr) return;
    // Uses the core type, so 5 is accepted for [Int] as a list of one, while the message still
    // shows the full type with its wrappers.
    const schema::NamedType& type = *location->named;
    const std::string expected =
        "Expected value of type " + Quote(location->ToString()) + ", found " + PrintValue(value);
    if (!type.IsLeaf()) {
      Report(expected + ".", {value.loc.start});
      return;
    }
    // An engaged optional means failure, even if its text is empty. For true at an Int! position
    // the message reads: Expected value of type "Int!", found true; Int cannot represent
    // non-integer value: true
    if (std::optional<std::string> problem = ParseLiteral(type, value)) {
      Report(problem->empty() ? expected + "." : expected + "; " + *problem, {value.loc.start});
    }
  }

  // Why `value` is not a literal of `type` (empty text: no detail), or nothing if it is.
  static std::optional<std::string> ParseLiteral(const schema::NamedType& type,
                                                 const ast::Value& value) {
    const ast::Kind kind = value.kind;
    if (type.kind() == schema::TypeKind::kEnum) {
      const std::string text = PrintValue(value);
      std::vector<std::string_view> names;
      for (const schema::EnumValue& v : type.enum_values()) names.push_back(v.name);
      // The kind is tested before the cast below, which is valid for enum literals alone. The
      // string "RED" is refused even if RED exists, but its printed form, quotes included, is 2
      // edits from RED with 3 allowed, so RED is suggested.
      if (kind != ast::Kind::kEnumValue) {
        return "Enum " + Quote(type.name()) + " cannot represent non-enum value: " + text + "." +
               DidYouMean(SuggestionList(text, names));
      }
      if (type.FindEnumValue(static_cast<const ast::EnumValue&>(value).value) == nullptr) {
        return "Value " + Quote(text) + " does not exist in " + Quote(type.name()) + " enum." +
               DidYouMean(SuggestionList(text, names));
      }
      return std::nullopt;
    }
    const std::string_view name = type.name();
    if (name == "Int") {
      if (kind != ast::Kind::kIntValue) {
        return "Int cannot represent non-integer value: " + PrintValue(value);
      }
      std::string_view text = static_cast<const ast::IntValue&>(value).text;
      int32_t parsed;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      // The number is parsed just to test its range: 2147483647 passes and 2147483648 gives an
      // error code. The end check also demands that the whole text was consumed.
      if (error != std::errc() || end != text.data() + text.size()) {
        return "Int cannot represent non 32-bit signed integer value: " + std::string(text);
      }
      return std::nullopt;
    }
    if (name == "Float") {
      // Integer literals are accepted as Float, and no range is checked.
      if (kind != ast::Kind::kIntValue && kind != ast::Kind::kFloatValue) {
        return "Float cannot represent non numeric value: " + PrintValue(value);
      }
      return std::nullopt;
    }
    if (name == "String") {
      if (kind != ast::Kind::kStringValue) {
        return "String cannot represent a non string value: " + PrintValue(value);
      }
      return std::nullopt;
    }
    if (name == "Boolean") {
      if (kind != ast::Kind::kBooleanValue) {
        return "Boolean cannot represent a non boolean value: " + PrintValue(value);
      }
      return std::nullopt;
    }
    if (name == "ID") {
      // An integer ID is not parsed, so it may exceed 32 bits.
      if (kind != ast::Kind::kStringValue && kind != ast::Kind::kIntValue) {
        return "ID cannot represent a non-string and non-integer value: " + PrintValue(value);
      }
      return std::nullopt;
    }
    // A custom scalar takes any literal; its own coercion decides at execution.
    return std::nullopt;
  }

  // The list or object already judged as a whole, or null while contents are being checked.
  const ast::Value* skip_ = nullptr;
};

}  // namespace

// The class is local to this source file, so other code creates the rule through this function.
std::unique_ptr<Rule> MakeValuesOfCorrectType(ValidationContext& c) {
  return std::make_unique<ValuesOfCorrectType>(c);
}

}  // namespace graphql::validation
