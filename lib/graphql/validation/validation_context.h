// The state shared by all rules during one validation walk: the schema types at the
// current position (what the reference implementation calls TypeInfo), fragment
// lookups, variable usages per executable definition, and error collection.
//
// Internal to the validation module: rules include it, callers use validate.h.
#ifndef GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_
#define GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"
#include "lib/graphql/validation/validate.h"

namespace graphql::validation {

// A variable used somewhere in an operation or fragment, with the type and default
// value of the position it stands in (null type: the position is unknown).
struct VariableUsage {
  const ast::Variable* node = nullptr;
  const schema::TypeRef* type = nullptr;
  const ast::Value* default_value = nullptr;  // the position's default, if any
};

class ValidationContext {
 public:
  ValidationContext(const schema::Schema& schema, const ast::Document& document,
                    const ValidateOptions& options);
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;

  const schema::Schema& schema() const { return schema_; }
  const ast::Document& document() const { return document_; }

  // ---- Errors ----
  // Records an error at the given byte offsets. Once max_errors errors are recorded the
  // limit error is appended and aborted() turns true; later reports are dropped.
  void Report(std::string_view rule, std::string message, std::vector<uint32_t> offsets);
  bool aborted() const { return aborted_; }
  bool has_errors() const { return !errors_.empty(); }
  // How many more errors fit before the limit.
  std::size_t remaining_errors() const {
    return errors_.size() >= max_errors_ ? 0 : max_errors_ - errors_.size();
  }
  std::vector<Error> TakeErrors() { return std::move(errors_); }

  // ---- Types at the current position (valid inside rule hooks) ----
  // The composite type whose selection set is being walked (null when unknown).
  const schema::NamedType* parent_type() const { return Top(parent_type_stack_); }
  // The output type of the current field or fragment (null when unknown).
  const schema::TypeRef* type() const { return Top(type_stack_); }
  // The definition of the current field (null when unknown).
  const schema::Field* field_def() const { return Top(field_def_stack_); }
  // The input type expected at the current value, and the one around it.
  const schema::TypeRef* input_type() const { return Top(input_type_stack_); }
  const schema::TypeRef* parent_input_type() const {
    return input_type_stack_.size() >= 2 ? input_type_stack_[input_type_stack_.size() - 2]
                                         : nullptr;
  }
  // The default value of the current input position, if it has one.
  const ast::Value* default_value() const { return Top(default_value_stack_); }
  // The current directive (null outside one or for an unknown directive).
  const schema::DirectiveDefinition* directive() const { return directive_; }
  // The current argument's definition (null when unknown).
  const schema::InputValue* argument() const { return argument_; }

  // ---- Document lookups ----
  // The fragment of that name; with duplicates the last one, as the reference
  // implementation resolves them.
  const ast::FragmentDefinition* Fragment(std::string_view name) const;
  // Every fragment spread inside a selection set, nested ones included, without
  // following fragments. Memoised.
  const std::vector<const ast::FragmentSpread*>& FragmentSpreads(const ast::SelectionSet& set);
  // The fragments an operation reaches through spreads, transitively, each once.
  const std::vector<const ast::FragmentDefinition*>& RecursivelyReferencedFragments(
      const ast::OperationDefinition& operation);
  // Variable usages of an operation or fragment definition (recorded during the walk,
  // complete once the walk has left that definition).
  const std::vector<VariableUsage>& VariableUsages(const ast::Definition& definition) const;
  // An operation's usages plus those of every fragment it reaches.
  std::vector<VariableUsage> RecursiveVariableUsages(const ast::OperationDefinition& operation);

  // Schema reference of an AST type, made in this validation's pool.
  const schema::TypeRef* TypeFromAst(const ast::Type& type) {
    return schema_.TypeFromAst(type, pool_);
  }
  schema::TypeRefPool& pool() { return pool_; }

 private:
  friend class Walker;
  template <typename T>
  static T Top(const std::vector<T>& stack) {
    return stack.empty() ? nullptr : stack.back();
  }

  const schema::Schema& schema_;
  const ast::Document& document_;
  const std::size_t max_errors_;
  std::vector<Error> errors_;
  bool aborted_ = false;

  std::vector<const schema::NamedType*> parent_type_stack_;
  std::vector<const schema::TypeRef*> type_stack_;
  std::vector<const schema::Field*> field_def_stack_;
  std::vector<const schema::TypeRef*> input_type_stack_;
  std::vector<const ast::Value*> default_value_stack_;
  const schema::DirectiveDefinition* directive_ = nullptr;
  const schema::InputValue* argument_ = nullptr;

  schema::TypeRefPool pool_;
  std::unordered_map<std::string_view, const ast::FragmentDefinition*> fragments_;
  std::unordered_map<const ast::SelectionSet*, std::vector<const ast::FragmentSpread*>> spreads_;
  std::unordered_map<const ast::OperationDefinition*, std::vector<const ast::FragmentDefinition*>>
      referenced_;
  std::unordered_map<const ast::Definition*, std::vector<VariableUsage>> usages_;
  const ast::Definition* current_definition_ = nullptr;
};

// The named type at the core of a reference (null stays null).
inline const schema::NamedType* NamedOf(const schema::TypeRef* ref) {
  return ref == nullptr ? nullptr : ref->named;
}

// `s` in double quotes, as messages name things.
std::string Quote(std::string_view s);

// " Did you mean "a", "b", or "c"?" for up to five suggestions; "" for none.
// `prefix` goes between "mean" and the list ("to use an inline fragment on").
std::string DidYouMean(const std::vector<std::string_view>& suggestions,
                       std::string_view prefix = {});
// The options closest to `input` by edit distance (the reference implementation's
// suggestion list: close enough, sorted by distance then name).
std::vector<std::string_view> SuggestionList(std::string_view input,
                                             const std::vector<std::string_view>& options);

// `value` printed with object fields sorted by name: equal texts mean equal values.
std::string CanonicalValue(const ast::Value& value);

}  // namespace graphql::validation

#endif  // GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_
