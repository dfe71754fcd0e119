/*
 * Validates a document in one pass: a context and one instance of each listed rule are created,
 * the walker visits the tree, and the collected errors are returned. Before a node's enter hooks
 * run, the walker puts the types that apply there on the context's stacks, and it removes them
 * after the leave hooks, so rules read types from the context. Whatever cannot be resolved is
 * pushed as null, which keeps pushes and pops paired. Once the context is aborted, no further
 * hooks are called.
 */
#include "lib/graphql/validation/validate.h"

#include <memory>
#include <vector>

#include "lib/graphql/validation/rule.h"
#include "lib/graphql/validation/validation_context.h"

namespace graphql::validation {

namespace {

// The rules in the reference implementation's order, plus KnownOperationTypes.
constexpr RuleFactory kRules[] = {
    MakeExecutableDefinitions,
    MakeUniqueOperationNames,
    MakeLoneAnonymousOperation,
    MakeKnownOperationTypes,
    MakeSingleFieldSubscriptions,
    MakeKnownTypeNames,
    MakeFragmentsOnCompositeTypes,
    MakeVariablesAreInputTypes,
    MakeScalarLeafs,
    MakeFieldsOnCorrectType,
    MakeUniqueFragmentNames,
    MakeKnownFragmentNames,
    MakeNoUnusedFragments,
    MakePossibleFragmentSpreads,
    MakeNoFragmentCycles,
    MakeUniqueVariableNames,
    MakeNoUndefinedVariables,
    MakeNoUnusedVariables,
    MakeKnownDirectives,
    MakeUniqueDirectivesPerLocation,
    MakeKnownArgumentNames,
    MakeUniqueArgumentNames,
    MakeValuesOfCorrectType,
    MakeProvidedRequiredArguments,
    MakeVariablesInAllowedPosition,
    MakeOverlappingFieldsCanBeMerged,
    MakeUniqueInputFieldNames,
};

}  // namespace

// Walks the document once, keeping the context's type stacks in step with the node
// being visited and calling every rule's hooks. Recursion follows the syntax tree only
// (never fragment spreads), and the parser bounds its depth.
class Walker {
 public:
  Walker(ValidationContext& context, std::vector<std::unique_ptr<Rule>>& rules)
      : c_(context), rules_(rules) {}

  void Run(const ast::Document& document) {
    Each([&](Rule& r) { r.EnterDocument(document); });
    for (const ast::Definition* definition : document.definitions()) {
      if (c_.aborted()) return;
      if (const auto* op = ast::As<ast::OperationDefinition>(definition)) {
        VisitOperation(*op);
      } else if (const auto* fragment = ast::As<ast::FragmentDefinition>(definition)) {
        VisitFragmentDefinition(*fragment);
      } else {
        Each([&](Rule& r) { r.EnterTypeSystemDefinition(*definition); });
      }
    }
    // Each tests for an abort itself, so this hook is also skipped if the last definition caused
    // one.
    Each([&](Rule& r) { r.LeaveDocument(document); });
  }

 private:
  // Calls `f` on the rules in table order. The abort test comes before every rule, so a rule that
  // triggers an abort keeps the ones after it from seeing the same node.
  template <typename F>
  void Each(F&& f) {
    for (auto& rule : rules_) {
      if (c_.aborted()) return;
      f(*rule);
    }
  }

  void VisitOperation(const ast::OperationDefinition& op) {
    // Set before anything is visited, because VisitValue files variable usages under this
    // definition.
    c_.current_definition_ = &op;
    const schema::NamedType* root = c_.schema().RootType(op.operation);
    // A missing or non-object root still pushes an entry, null, so the pop below stays matched and
    // the root fields resolve to nothing.
    c_.type_stack_.push_back(
        root != nullptr && root->kind() == schema::TypeKind::kObject ? root->ref() : nullptr);
    Each([&](Rule& r) { r.EnterOperation(op); });
    for (const ast::VariableDefinition& definition : op.variable_definitions) {
      VisitVariableDefinition(definition);
    }
    VisitDirectives(op.directives, OperationLocation(op.operation));
    VisitSelectionSet(*op.selection_set);
    // At this point the usages in the operation's own directives and selections have been
    // recorded. Those inside the fragments it spreads are filed under the fragment definitions
    // instead.
    Each([&](Rule& r) { r.LeaveOperation(op); });
    c_.type_stack_.pop_back();
    c_.current_definition_ = nullptr;
  }

  static ast::DirectiveLocation OperationLocation(ast::OperationType type) {
    switch (type) {
      case ast::OperationType::kMutation:
        return ast::DirectiveLocation::kMutation;
      case ast::OperationType::kSubscription:
        return ast::DirectiveLocation::kSubscription;
      default:
        return ast::DirectiveLocation::kQuery;
    }
  }

  void VisitFragmentDefinition(const ast::FragmentDefinition& fragment) {
    c_.current_definition_ = &fragment;
    // The type condition becomes the current type, from which VisitSelectionSet derives the parent
    // type of the fragment's fields.
    c_.type_stack_.push_back(OutputTypeOf(c_.TypeFromAst(*fragment.type_condition)));
    Each([&](Rule& r) { r.EnterFragmentDefinition(fragment); });
    Each([&](Rule& r) { r.EnterNamedType(*fragment.type_condition); });
    VisitDirectives(fragment.directives, ast::DirectiveLocation::kFragmentDefinition);
    VisitSelectionSet(*fragment.selection_set);
    Each([&](Rule& r) { r.LeaveFragmentDefinition(fragment); });
    c_.type_stack_.pop_back();
    c_.current_definition_ = nullptr;
  }

  // Treats a type that cannot be output as unresolved: `on ComplexInput` gives null, so the fields
  // beneath it have no parent type.
  static const schema::TypeRef* OutputTypeOf(const schema::TypeRef* type) {
    return type != nullptr && type->named->IsOutputType() ? type : nullptr;
  }

  void VisitVariableDefinition(const ast::VariableDefinition& definition) {
    // Returning before the push leaves the stacks balanced; the other early returns in this class
    // follow the same rule.
    if (c_.aborted()) return;
    const schema::TypeRef* type = c_.TypeFromAst(*definition.type);
    // A variable declared with an output type, such as `$d: Dog`, gets null, so its default value
    // is visited with no expected type.
    PushInput(type != nullptr && type->named->IsInputType() ? type : nullptr, nullptr);
    // While this is set, VisitValue does not record variables as usages, whether they occur in the
    // default value or in the directives of the definition.
    in_variable_definition_ = true;
    Each([&](Rule& r) { r.EnterVariableDefinition(definition); });
    // Strips list and non-null wrappers, so for `[Human!]!` the hook receives the name Human.
    const ast::NamedType& named = ast::InnermostType(*definition.type);
    Each([&](Rule& r) { r.EnterNamedType(named); });
    if (definition.default_value != nullptr) VisitValue(*definition.default_value);
    VisitDirectives(definition.directives, ast::DirectiveLocation::kVariableDefinition);
    Each([&](Rule& r) { r.LeaveVariableDefinition(definition); });
    in_variable_definition_ = false;
    PopInput();
  }

  void VisitSelectionSet(const ast::SelectionSet& set) {
    if (c_.aborted()) return;
    // Wrappers are dropped here: under `dogs: [Dog!]!` the parent type of the selected fields is
    // Dog.
    const schema::NamedType* named = NamedOf(c_.type());
    c_.parent_type_stack_.push_back(named != nullptr && named->IsComposite() ? named : nullptr);
    Each([&](Rule& r) { r.EnterSelectionSet(set); });
    for (const ast::Selection* selection : set.selections) {
      // Breaks rather than returns, so that the parent type pushed above is still popped.
      if (c_.aborted()) break;
      if (const auto* field = ast::As<ast::Field>(selection)) {
        VisitField(*field);
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        Each([&](Rule& r) { r.EnterFragmentSpread(*spread); });
        VisitDirectives(spread->directives, ast::DirectiveLocation::kFragmentSpread);
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        VisitInlineFragment(*inline_fragment);
      }
    }
    Each([&](Rule& r) { r.LeaveSelectionSet(set); });
    c_.parent_type_stack_.pop_back();
  }

  void VisitField(const ast::Field& field) {
    const schema::NamedType* parent = c_.parent_type();
    // An unknown parent leads to a null definition and a null type, so everything nested in the
    // field is unresolved as well.
    const schema::Field* def =
        parent != nullptr ? c_.schema().FindFieldOf(*parent, field.name.value) : nullptr;
    c_.field_def_stack_.push_back(def);
    // Both pushes precede EnterField, so in that hook type() is the field's own type while
    // parent_type() is still the enclosing one. VisitArgument also relies on the field definition
    // being in place.
    c_.type_stack_.push_back(def != nullptr ? def->type : nullptr);
    Each([&](Rule& r) { r.EnterField(field); });
    for (const ast::Argument& argument : field.arguments) VisitArgument(argument);
    VisitDirectives(field.directives, ast::DirectiveLocation::kField);
    if (field.selection_set != nullptr) VisitSelectionSet(*field.selection_set);
    Each([&](Rule& r) { r.LeaveField(field); });
    c_.type_stack_.pop_back();
    c_.field_def_stack_.pop_back();
  }

  void VisitInlineFragment(const ast::InlineFragment& fragment) {
    const schema::TypeRef* type;
    if (fragment.type_condition != nullptr) {
      type = c_.TypeFromAst(*fragment.type_condition);
    } else {
      // Without a condition the fragment keeps the surrounding type, minus its wrappers: in `dogs
      // { ... { name } }` it is Dog.
      const schema::NamedType* named = NamedOf(c_.type());
      type = named != nullptr ? named->ref() : nullptr;
    }
    c_.type_stack_.push_back(OutputTypeOf(type));
    Each([&](Rule& r) { r.EnterInlineFragment(fragment); });
    if (fragment.type_condition != nullptr) {
      Each([&](Rule& r) { r.EnterNamedType(*fragment.type_condition); });
    }
    VisitDirectives(fragment.directives, ast::DirectiveLocation::kInlineFragment);
    VisitSelectionSet(*fragment.selection_set);
    Each([&](Rule& r) { r.LeaveInlineFragment(fragment); });
    c_.type_stack_.pop_back();
  }

  void VisitDirectives(ast::List<ast::Directive> directives, ast::DirectiveLocation location) {
    if (c_.aborted()) return;
    Each([&](Rule& r) { r.EnterDirectives(directives, location); });
    for (const ast::Directive& directive : directives) {
      if (c_.aborted()) return;
      // A single slot is enough, as directives do not nest: their arguments contain only values.
      // It is cleared after the leave hooks, so later nodes do not see a stale directive.
      c_.directive_ = c_.schema().FindDirective(directive.name.value);
      in_directive_ = true;
      Each([&](Rule& r) { r.EnterDirective(directive, location); });
      for (const ast::Argument& argument : directive.arguments) VisitArgument(argument);
      Each([&](Rule& r) { r.LeaveDirective(directive); });
      in_directive_ = false;
      c_.directive_ = nullptr;
    }
  }

  void VisitArgument(const ast::Argument& argument) {
    if (c_.aborted()) return;
    // Arguments of an unknown directive have no definition: they are not looked up among
    // the enclosing field's arguments.
    const schema::InputValue* def = nullptr;
    // The flag is needed besides the pointer, because directive_ is null both for an unknown
    // directive and outside any directive.
    if (in_directive_) {
      if (c_.directive_ != nullptr) def = c_.directive_->FindArgument(argument.name.value);
    } else if (const schema::Field* field = c_.field_def()) {
      def = field->FindArgument(argument.name.value);
    }
    c_.argument_ = def;
    // The declared default goes along with the type, since a variable used as this argument's
    // value has both recorded in its usage.
    PushInput(def != nullptr && def->type->named->IsInputType() ? def->type : nullptr,
              def != nullptr ? def->default_value : nullptr);
    Each([&](Rule& r) { r.EnterArgument(argument); });
    VisitValue(*argument.value);
    Each([&](Rule& r) { r.LeaveArgument(argument); });
    PopInput();
    c_.argument_ = nullptr;
  }

  // Visits a value and what it contains. Lists and objects push the expected type of each child
  // before descending; other values have no children and get their two hooks at once.
  void VisitValue(const ast::Value& value) {
    if (c_.aborted()) return;
    if (const auto* list = ast::As<ast::ListValue>(&value)) {
      const schema::TypeRef* list_type = c_.input_type();
      const schema::TypeRef* item_type = nullptr;
      if (list_type != nullptr) {
        const schema::TypeRef& nullable = list_type->Nullable();
        // For a list type the items expect its element type: with `[[Int!]]` the literal `[[1]]`
        // expects `[Int!]` for the inner list and `Int!` for 1. If the expected type is not a
        // list, as when `[1]` is given for `Int!`, the items are held to its nullable form, Int.
        item_type = nullable.IsList() ? nullable.of_type : &nullable;
      }
      // Pushed before the hook, so in EnterValue for a list input_type() is already the item type.
      // For an object it is still the object's own type, as fields are pushed one by one later.
      PushInput(item_type, nullptr);
      Each([&](Rule& r) { r.EnterValue(value); });
      for (const ast::Value* item : list->values) VisitValue(*item);
      Each([&](Rule& r) { r.LeaveValue(value); });
      PopInput();
      return;
    }
    if (const auto* object = ast::As<ast::ObjectValue>(&value)) {
      Each([&](Rule& r) { r.EnterValue(value); });
      const schema::NamedType* type = NamedOf(c_.input_type());
      for (const ast::ObjectField& field : object->fields) {
        if (c_.aborted()) return;
        // A field gets no expected type if it is unknown or if the literal stands where no input
        // object is expected.
        const schema::InputValue* def =
            type != nullptr && type->kind() == schema::TypeKind::kInputObject
                ? type->FindInputField(field.name.value)
                : nullptr;
        PushInput(def != nullptr ? def->type : nullptr,
                  def != nullptr ? def->default_value : nullptr);
        Each([&](Rule& r) { r.EnterObjectField(field); });
        VisitValue(*field.value);
        Each([&](Rule& r) { r.LeaveObjectField(field); });
        PopInput();
      }
      Each([&](Rule& r) { r.LeaveValue(value); });
      return;
    }
    if (const auto* variable = ast::As<ast::Variable>(&value)) {
      if (!in_variable_definition_ && c_.current_definition_ != nullptr) {
        // Stores the type and default expected at this position, because the stacks will have
        // moved on by the time usages are examined. It happens before the hooks, so the list
        // already includes this variable when they run.
        c_.usages_[c_.current_definition_].push_back(
            {variable, c_.input_type(), c_.default_value()});
      }
    }
    Each([&](Rule& r) { r.EnterValue(value); });
    Each([&](Rule& r) { r.LeaveValue(value); });
  }

  // The two stacks grow and shrink together, so their tops describe the same position. Hence list
  // items push a null default instead of inheriting the list's own.
  void PushInput(const schema::TypeRef* type, const ast::Value* default_value) {
    c_.input_type_stack_.push_back(type);
    c_.default_value_stack_.push_back(default_value);
  }
  void PopInput() {
    c_.input_type_stack_.pop_back();
    c_.default_value_stack_.pop_back();
  }

  ValidationContext& c_;
  // The rules are borrowed from the caller, as is the context, and both must outlive the walker.
  std::vector<std::unique_ptr<Rule>>& rules_;
  bool in_directive_ = false;
  bool in_variable_definition_ = false;
};

std::vector<Error> Validate(const schema::Schema& schema, const ast::Document& document,
                            const ValidateOptions& options) {
  // Declared before the rules, which are built with a reference to it and are therefore destroyed
  // first.
  ValidationContext context(schema, document, options);
  std::vector<std::unique_ptr<Rule>> rules;
  rules.reserve(std::size(kRules));
  // The order of the table is also the order in which rules run at each node.
  for (RuleFactory make : kRules) rules.push_back(make(context));
  Walker(context, rules).Run(document);
  // The operation limits are checked only for a document that passed every rule, and whatever they
  // report is part of the same result.
  if (!context.has_errors()) CheckOperationLimits(context);
  return context.TakeErrors();
}

}  // namespace graphql::validation
