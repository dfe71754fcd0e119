/*
 * Holds the loader's error list and the checks that run once a schema is built. LoadErrors stores
 * a sort key beside each error, so findings made in any order can be put back into source order at
 * the end. CheckSchema walks the types first, for missing members, mismatched interfaces and
 * endless input objects, and then the collected directive uses. A failed check adds an error and
 * the walk goes on, so references the builder could not resolve arrive here as null types and are
 * stepped over rather than reported twice.
 */
#include "lib/graphql/schema/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "lib/graphql/language/printer.h"

namespace graphql::schema::loader_internal {

// Appends to keys_ and errors_ together, since Sorted pairs them by index. A document that is not
// among sources_ gets the index sources_.size(), so its errors sort after those of the loaded
// sources.
void LoadErrors::Add(const Origin& origin, uint32_t offset, std::string message) {
  size_t doc_index = 0;
  while (doc_index < sources_.size() && sources_[doc_index].doc != origin.doc) ++doc_index;
  keys_.emplace_back(doc_index, offset);
  Error error(std::move(message));
  error.locations.push_back(origin.doc->LocationOf(offset));
  error.source_name = origin.doc->source().name();
  error.offset = offset;
  errors_.push_back(std::move(error));
}

// Sorts indices instead of the errors, comparing keys as pairs: (1, 5) comes before (1, 40), which
// comes before (2, 0). The stable sort keeps errors at the same spot in the order they were added.
// The errors are moved out, so the list is good for one call.
std::vector<Error> LoadErrors::Sorted() {
  std::vector<size_t> order(errors_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
  std::vector<Error> out;
  for (size_t i : order) out.push_back(std::move(errors_[i]));
  return out;
}

// The prelude is exempt because it defines the introspection names themselves.
void CheckReservedName(const ast::Name& name, const Origin& origin, LoadErrors& errors) {
  if (origin.builtin) return;
  if (name.value.starts_with("__")) {
    errors.Add(origin, name.start,
               fmt::format("Name \"{}\" must not begin with \"__\", which is reserved by GraphQL "
                           "introspection.",
                           name.value));
  }
}

namespace {

// Lives for one CheckSchema call and only borrows the schema, the origins and the error list, so
// these must outlive it.
class SchemaChecker {
 public:
  SchemaChecker(const Schema& schema,
                const std::unordered_map<const NamedType*, Origin>& type_origins,
                LoadErrors& errors)
      : schema_(schema), type_origins_(type_origins), errors_(errors) {}

  void CheckTypes() {
    for (const NamedType* type : schema_.types()) {
      if (type->builtin()) continue;
      const Origin& origin = type_origins_.at(type);
      // An error about the type as a whole points at the name in its first node. The builder
      // stores the definition first, or the first extension if there is no definition, and records
      // the origin by the same rule, so offset and document belong together.
      uint32_t at = type->ast_nodes().empty() ? 0 : type->ast_nodes().front()->name.start;
      if (!type->ast_nodes().empty())
        CheckReservedName(type->ast_nodes().front()->name, origin, errors_);
      switch (type->kind()) {
        case TypeKind::kObject:
        case TypeKind::kInterface: {
          // The query type also carries the introspection fields the builder attached, so counting
          // all fields would let an empty query type pass.
          bool own_fields = std::any_of(type->fields().begin(), type->fields().end(),
                                        [](const Field& f) { return !f.meta; });
          if (!own_fields) {
            errors_.Add(origin, at,
                        fmt::format("Type {} must define one or more fields.", type->name()));
          }
          CheckImplementations(*type, origin, at);
          break;
        }
        case TypeKind::kUnion:
          // Possible types can be empty because every written member was unknown or not an object.
          // Those members already have their own errors, so this one is kept for a union that
          // lists nothing at all.
          if (type->possible_types().empty() && !HasMemberNodes(*type)) {
            errors_.Add(
                origin, at,
                fmt::format("Union type {} must define one or more member types.", type->name()));
          }
          break;
        case TypeKind::kEnum:
          if (type->enum_values().empty()) {
            errors_.Add(origin, at,
                        fmt::format("Enum type {} must define one or more values.", type->name()));
          }
          break;
        case TypeKind::kInputObject:
          if (type->input_fields().empty()) {
            errors_.Add(
                origin, at,
                fmt::format("Input Object type {} must define one or more fields.", type->name()));
          }
          // Runs for each input type in turn, but one search may cover many types; those are
          // skipped when their turn comes.
          CheckInputCycles(*type, origin, at);
          break;
        default:
          break;
      }
    }
  }

  // Call it for unions only, since the cast is unchecked. Extension nodes fit too, as the builder
  // attaches an extension only when its kind matches the type's.
  static bool HasMemberNodes(const NamedType& type) {
    for (const ast::TypeDefinition* node : type.ast_nodes()) {
      if (!static_cast<const ast::UnionTypeDefinition*>(node)->types.empty()) return true;
    }
    return false;
  }

  void CheckImplementations(const NamedType& type, const Origin& origin, uint32_t at) {
    for (const NamedType* iface : type.interfaces()) {
      // Transitive interfaces must be listed too.
      for (const NamedType* transitive : iface->interfaces()) {
        // With `interface B implements A`, a type listing only B is told to add A. If the missing
        // interface is the type itself, as when A and B implement each other, adding it could not
        // help, so the message names the circle instead.
        if (std::find(type.interfaces().begin(), type.interfaces().end(), transitive) ==
            type.interfaces().end()) {
          errors_.Add(
              origin, at,
              transitive == &type
                  ? fmt::format("Type {} cannot implement {} because it would create a "
                                "circular reference.",
                                type.name(), iface->name())
                  : fmt::format("Type {} must implement {} because it is implemented by {}.",
                                type.name(), transitive->name(), iface->name()));
        }
      }
      for (const Field& iface_field : iface->fields()) {
        const Field* field = type.FindField(iface_field.name);
        if (field == nullptr) {
          errors_.Add(origin, at,
                      fmt::format("Interface field {}.{} expected but {} does not provide it.",
                                  iface->name(), iface_field.name, type.name()));
          // Without a field there is nothing to compare types or arguments with, so the remaining
          // checks for it are skipped.
          continue;
        }
        // A field may return something narrower than its interface promises: `User!` satisfies
        // `Node` if User implements Node. A null type on either side is an unknown name that was
        // reported when it was resolved.
        if (field->type != nullptr && iface_field.type != nullptr &&
            !schema_.IsTypeSubTypeOf(*field->type, *iface_field.type)) {
          errors_.Add(origin, field->ast->loc.start,
                      fmt::format("Interface field {}.{} expects type {} but {}.{} is type {}.",
                                  iface->name(), iface_field.name, iface_field.type->ToString(),
                                  type.name(), field->name, field->type->ToString()));
        }
        for (const InputValue& iface_arg : iface_field.arguments) {
          const InputValue* arg = field->FindArgument(iface_arg.name);
          if (arg == nullptr) {
            errors_.Add(
                origin, field->ast->loc.start,
                fmt::format("Interface field argument {}.{}({}:) expected but {}.{} does not "
                            "provide it.",
                            iface->name(), iface_field.name, iface_arg.name, type.name(),
                            field->name));
            continue;
          }
          // Arguments must match exactly, unlike field types: `ID!` does not satisfy `ID`.
          // SameType is used because list and non-null references are built anew for each mention
          // and cannot be compared by address.
          if (arg->type != nullptr && iface_arg.type != nullptr &&
              !SameType(*arg->type, *iface_arg.type)) {
            errors_.Add(
                origin, arg->ast->loc.start,
                fmt::format("Interface field argument {}.{}({}:) expects type {} but {}.{}({}:) "
                            "is type {}.",
                            iface->name(), iface_field.name, iface_arg.name,
                            iface_arg.type->ToString(), type.name(), field->name, arg->name,
                            arg->type->ToString()));
          }
        }
        // A caller who knows only the interface cannot supply an extra argument, so it has to be
        // optional. `first: Int!` is reported, while `first: Int` and `first: Int! = 10` pass.
        for (const InputValue& arg : field->arguments) {
          if (iface_field.FindArgument(arg.name) == nullptr && arg.type != nullptr &&
              arg.type->IsNonNull() && arg.default_value == nullptr) {
            errors_.Add(
                origin, arg.ast->loc.start,
                fmt::format("Object field {}.{} includes required argument {} that is missing "
                            "from the Interface field {}.{}.",
                            type.name(), field->name, arg.name, iface->name(), iface_field.name));
          }
        }
      }
    }
  }

  // An input object may not reach itself through non-null, non-list fields only: no
  // finite value could be written for it. Each cycle is reported once, at the type where
  // the search found it.
  void CheckInputCycles(const NamedType& start, const Origin& origin, uint32_t at) {
    if (cycle_checked_.contains(&start)) return;
    chain_.clear();
    path_.clear();
    VisitInput(start, origin, at);
  }

  // Depth-first along non-null input-object fields, with an explicit stack: a long chain
  // of input types must not run the loader out of stack.
  void VisitInput(const NamedType& start, const Origin& origin, uint32_t at) {
    struct Frame {
      const NamedType* type;
      size_t next_field;
    };
    // A type is marked as checked when it is pushed, not when it is finished. chain_index holds
    // only the types still on the chain, which separates a real cycle from a second route to a
    // type already searched.
    std::vector<Frame> stack{{&start, 0}};
    cycle_checked_.insert(&start);
    chain_.push_back(&start);
    std::unordered_map<const NamedType*, size_t> chain_index{{&start, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& fields = frame.type->input_fields();
      if (frame.next_field == fields.size()) {
        chain_index.erase(frame.type);
        stack.pop_back();
        chain_.pop_back();
        // The path has one entry fewer than the chain, as no field leads to the start type, so it
        // is already empty when the start is popped.
        if (!path_.empty()) path_.pop_back();
        continue;
      }
      // The position advances before anything is pushed, because pushing may reallocate the stack
      // and leave `frame` dangling.
      const InputValue& field = fields[frame.next_field++];
      // The tests run from cheap to dependent: of_type is read only after the type is known to be
      // non-null. `[A!]!` does not continue the chain, since an empty list is a finite value.
      if (field.type == nullptr || !field.type->IsNonNull() || field.type->of_type->IsList() ||
          field.type->named->kind() != TypeKind::kInputObject) {
        continue;
      }
      const NamedType& next = *field.type->named;
      auto on_chain = chain_index.find(&next);
      if (on_chain != chain_index.end()) {
        std::string joined;
        // Starts at the repeated type, leaving out the fields that merely led there. With A.b: B!,
        // B.c: C! and C.b: B!, the chain is A, B, C and the path is b, c. B has index 1, so the
        // message names B with "c.b".
        for (size_t i = on_chain->second; i < path_.size(); ++i) {
          joined += path_[i];
          joined += '.';
        }
        joined += field.name;
        errors_.Add(
            origin, at,
            fmt::format("Cannot reference Input Object \"{}\" within itself through a series "
                        "of non-null fields: \"{}\".",
                        next.name(), joined));
      } else if (!cycle_checked_.contains(&next)) {
        cycle_checked_.insert(&next);
        path_.push_back(field.name);
        chain_index.emplace(&next, chain_.size());
        chain_.push_back(&next);
        stack.push_back({&next, 0});
      }
    }
  }

  // Every directive written in the SDL: known, allowed at its place, used once unless
  // repeatable, with known and required arguments.
  void CheckDirectiveUses(std::span<const DirectiveUse> uses) {
    for (const DirectiveUse& use : uses) {
      std::unordered_set<std::string_view> seen;
      for (const ast::Directive& d : use.directives) {
        const DirectiveDefinition* def = schema_.FindDirective(d.name.value);
        if (def == nullptr) {
          errors_.Add(use.origin, d.loc.start,
                      fmt::format("Unknown directive \"@{}\".", d.name.value));
          continue;
        }
        if (!def->HasLocation(use.location)) {
          errors_.Add(use.origin, d.loc.start,
                      fmt::format("Directive \"@{}\" may not be used on {}.", d.name.value,
                                  ast::DirectiveLocationName(use.location)));
        }
        // A repeatable directive stops at the first test and is not entered in `seen`.
        if (!def->repeatable && !seen.insert(d.name.value).second) {
          errors_.Add(use.origin, d.loc.start,
                      fmt::format("The directive \"@{}\" can only be used once at this location.",
                                  d.name.value));
        }
        std::unordered_set<std::string_view> given;
        for (const ast::Argument& arg : d.arguments) {
          // A repeated argument is reported and its value is not checked; the first one stands for
          // the required-argument test below.
          if (!given.insert(arg.name.value).second) {
            errors_.Add(
                use.origin, arg.loc.start,
                fmt::format("There can be only one argument named \"{}\".", arg.name.value));
            continue;
          }
          const InputValue* arg_def = def->FindArgument(arg.name.value);
          if (arg_def == nullptr) {
            errors_.Add(use.origin, arg.loc.start,
                        fmt::format("Unknown argument \"{}\" on directive \"@{}\".", arg.name.value,
                                    d.name.value));
            continue;
          }
          CheckStringArgument(use.origin, *arg_def, arg);
        }
        // An argument is required if it is non-null and has no default. Here it is enough that the
        // name was written; a null given to a non-null String is caught by CheckStringArgument.
        for (const InputValue& arg_def : def->arguments) {
          if (arg_def.type != nullptr && arg_def.type->IsNonNull() &&
              arg_def.default_value == nullptr && !given.contains(arg_def.name)) {
            errors_.Add(
                use.origin, d.loc.start,
                fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, but it "
                            "was not provided.",
                            d.name.value, arg_def.name, arg_def.type->ToString()));
          }
        }
      }
    }
  }

  // The values the loader itself reads (@deprecated(reason:), @specifiedBy(url:)) must be
  // strings; other directive arguments are left to whoever interprets them.
  void CheckStringArgument(const Origin& origin, const InputValue& def, const ast::Argument& arg) {
    if (def.type == nullptr || def.type->named->name() != "String") return;
    // Nullable drops an outer non-null first, so that both `[String]` and `[String]!` count as
    // lists. The named type alone would be String for either.
    if (def.type->Nullable().IsList()) return;
    if (arg.value->kind == ast::Kind::kStringValue) return;
    // `reason: null` passes if the argument is declared `String`, but not if it is `String!`.
    if (arg.value->kind == ast::Kind::kNullValue && !def.type->IsNonNull()) return;
    errors_.Add(origin, arg.value->loc.start,
                fmt::format("Expected value of type \"{}\", found {}.", def.type->ToString(),
                            PrintValue(*arg.value)));
  }

 private:
  const Schema& schema_;
  const std::unordered_map<const NamedType*, Origin>& type_origins_;
  LoadErrors& errors_;
  // The input-cycle search's state.
  std::unordered_set<const NamedType*> cycle_checked_;
  // path_[i] is the field that leads from chain_[i] to chain_[i + 1].
  std::vector<const NamedType*> chain_;
  std::vector<std::string_view> path_;
};

}  // namespace

void CheckSchema(const Schema& schema,
                 const std::unordered_map<const NamedType*, Origin>& type_origins,
                 std::span<const DirectiveUse> uses, LoadErrors& errors) {
  SchemaChecker checker(schema, type_origins, errors);
  checker.CheckTypes();
  checker.CheckDirectiveUses(uses);
}

}  // namespace graphql::schema::loader_internal
