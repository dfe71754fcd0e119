// LoadSchema: builds a Schema from the prelude and the caller's SDL sources, reporting
// what building meets (syntax errors, duplicate and misplaced definitions, unknown types,
// bad extensions and root types), then hands it to CheckSchema (check.h) for the rules
// that need the whole schema. Every problem is reported with the source name and line of
// the node it concerns; both halves go on after an error so that one load shows every
// problem.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/language/printer.h"
#include "lib/graphql/schema/check.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::schema {
namespace {

using loader_internal::CheckReservedName;
using loader_internal::CheckSchema;
using loader_internal::DirectiveUse;
using loader_internal::LoadErrors;
using loader_internal::Origin;

// Used when @deprecated is written without a reason; an explicit `reason: null` gives no reason at
// all.
constexpr std::string_view kDefaultDeprecationReason = "No longer supported";

// Introspection entry points, parsed like any SDL so that they carry a definition.
constexpr std::string_view kMetaFieldsSource = R"graphql(
type __MetaFields {
  "Access the current type schema of this server."
  __schema: __Schema!
  "Request the type information of a single type."
  __type(name: String!): __Type
  "The name of the current Object type at runtime."
  __typename: String!
}
)graphql";

// The word for "Cannot extend non-... type" messages. It is called with kinds from
// KindOfDefinition, which does not return the wrapper kinds that fall to the empty default.
std::string_view KindWord(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return "scalar";
    case TypeKind::kObject:
      return "object";
    case TypeKind::kInterface:
      return "interface";
    case TypeKind::kUnion:
      return "union";
    case TypeKind::kEnum:
      return "enum";
    case TypeKind::kInputObject:
      return "input object";
    default:
      return "";
  }
}

// Maps a definition and its extension to the same kind, so the two can be compared directly.
// Everything not listed becomes an input object, so pass only type definitions and extensions.
TypeKind KindOfDefinition(ast::Kind kind) {
  switch (kind) {
    case ast::Kind::kScalarTypeDefinition:
    case ast::Kind::kScalarTypeExtension:
      return TypeKind::kScalar;
    case ast::Kind::kObjectTypeDefinition:
    case ast::Kind::kObjectTypeExtension:
      return TypeKind::kObject;
    case ast::Kind::kInterfaceTypeDefinition:
    case ast::Kind::kInterfaceTypeExtension:
      return TypeKind::kInterface;
    case ast::Kind::kUnionTypeDefinition:
    case ast::Kind::kUnionTypeExtension:
      return TypeKind::kUnion;
    case ast::Kind::kEnumTypeDefinition:
    case ast::Kind::kEnumTypeExtension:
      return TypeKind::kEnum;
    default:
      return TypeKind::kInputObject;
  }
}

// The input object is the default here as well, so a list or non-null kind must not be passed.
ast::DirectiveLocation LocationOfType(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return ast::DirectiveLocation::kScalar;
    case TypeKind::kObject:
      return ast::DirectiveLocation::kObject;
    case TypeKind::kInterface:
      return ast::DirectiveLocation::kInterface;
    case TypeKind::kUnion:
      return ast::DirectiveLocation::kUnion;
    case TypeKind::kEnum:
      return ast::DirectiveLocation::kEnum;
    default:
      return ast::DirectiveLocation::kInputObject;
  }
}

// Keeps a missing description apart from an empty one: no node gives nullopt, while `""` gives an
// empty string.
std::optional<std::string_view> DescriptionOf(const ast::StringValue* description) {
  if (description == nullptr) return std::nullopt;
  return description->value;
}

// Returns the first match, or null. Repeats are left for CheckSchema to report. The pointer leads
// into the syntax tree, which the schema's documents keep alive.
const ast::Directive* FindDirectiveNode(ast::List<ast::Directive> directives,
                                        std::string_view name) {
  for (const ast::Directive& d : directives) {
    if (d.name.value == name) return &d;
  }
  return nullptr;
}

const ast::Argument* FindArgumentNode(const ast::Directive& directive, std::string_view name) {
  for (const ast::Argument& a : directive.arguments) {
    if (a.name.value == name) return &a;
  }
  return nullptr;
}

}  // namespace

// Builds one schema in steps that share the members at the end of the class. Definitions are first
// indexed by name, then turned into objects whose references are looked up in that index. Each
// step relies on the ones before it, so the order in Build matters.
class SchemaBuilder {
 public:
  // A syntax error ends the load at once with that single error, since a missing document would
  // make its types look unknown. After that, each step runs even if earlier ones added errors, and
  // the schema is given out only when the list is empty. Use a builder for one call: its indexes
  // are not cleared, and the schema is moved out.
  std::expected<SchemaPtr, std::vector<Error>> Build(std::span<const SchemaSource> sources) {
    schema_.reset(new Schema());
    if (!ParseAll(sources)) return std::unexpected(std::vector<Error>{std::move(*syntax_error_)});
    CollectDefinitions();
    BuildDirectives();
    BuildTypes();
    BuildRootTypes();
    AttachMetaFields();
    CheckSchema(*schema_, type_origin_, uses_, errors_);
    // Meant to come after CheckSchema, so that errors of both halves are returned in one sorted
    // list, and before Finish, whose work is needed only for a schema that is returned.
    if (!errors_.empty()) return std::unexpected(errors_.Sorted());
    Finish();
    return SchemaPtr(std::move(schema_));
  }

 private:
  // What pass 1 finds under one type name. At least one of `definition` and `extensions` is
  // filled: without a definition there is an object extension that created the entry. `type` stays
  // null until the first loop of BuildTypes, so nothing may be resolved before then.
  struct TypeDefs {
    const ast::TypeDefinition* definition = nullptr;
    Origin origin;
    std::vector<std::pair<const ast::TypeDefinition*, Origin>> extensions;
    NamedType* type = nullptr;
  };

  // The prelude goes first, so its definitions take their names before the caller's and a clash is
  // reported at the caller's node. The schema holds on to each document because its types and
  // fields point into the syntax trees.
  bool ParseAll(std::span<const SchemaSource> sources) {
    ParseOptions options;
    options.allow_empty_document = true;
    options.max_tokens = UINT32_MAX;  // schema sources are the program's own, not a request
    auto parse = [&](std::string text, std::string name, bool builtin) -> bool {
      auto doc = Parse(std::move(text), std::move(name), options);
      if (!doc) {
        syntax_error_ = std::move(doc.error());
        return false;
      }
      schema_->documents_.push_back(*doc);
      // The origin keeps a plain pointer to the document; the shared one pushed to documents_ just
      // above keeps it valid.
      origins_.push_back({doc->get(), builtin});
      return true;
    };
    if (!parse(std::string(PreludeSource()), std::string(kPreludeName), true)) return false;
    for (const SchemaSource& source : sources) {
      if (!parse(source.text, source.name, false)) return false;
    }
    // The meta fields' document joins the schema's documents but not origins_, so
    // CollectDefinitions does not see it and `__MetaFields` does not become a type of the schema.
    auto meta = Parse(std::string(kMetaFieldsSource), std::string(kPreludeName), options);
    meta_doc_ = *meta;
    schema_->documents_.push_back(meta_doc_);
    return true;
  }

  // ---- pass 1: index definitions by name ----

  void CollectDefinitions() {
    for (const Origin& origin : origins_) {
      for (const ast::Definition* def : origin.doc->definitions()) {
        if (ast::IsExecutableDefinition(def->kind)) {
          errors_.Add(origin, def->loc.start,
                      "Operation and fragment definitions are not allowed in a schema document.");
        } else if (auto* schema_def = ast::As<ast::SchemaDefinition>(def)) {
          // Schema extensions are only gathered here. BuildRootTypes reads them after the
          // definition, wherever they stood.
          if (!schema_def->extension()) {
            if (schema_definition_ != nullptr) {
              errors_.Add(origin, def->loc.start, "Must provide only one schema definition.");
              continue;
            }
            schema_definition_ = schema_def;
            schema_origin_ = origin;
          } else {
            schema_extensions_.emplace_back(schema_def, origin);
          }
        } else if (auto* dir = ast::As<ast::DirectiveDefinition>(def)) {
          auto [it, inserted] =
              directive_defs_.emplace(dir->name.value, DirectiveSlot{dir, origin});
          if (!inserted) {
            // The same clash gets a different message depending on who owns the name: the caller
            // is told that a built-in exists, or that they defined the name twice.
            if (it->second.origin.builtin) {
              errors_.Add(
                  origin, dir->name.start,
                  fmt::format("Directive \"@{}\" already exists in the schema. It cannot be "
                              "redefined.",
                              dir->name.value));
            } else {
              errors_.Add(
                  origin, dir->name.start,
                  fmt::format("There can be only one directive named \"@{}\".", dir->name.value));
            }
            continue;
          }
          // The order list is kept because the map's own iteration order is unspecified; building
          // from it keeps the schema in source order.
          directive_order_.push_back(dir->name.value);
        } else if (auto* type = ast::As<ast::TypeDefinition>(def)) {
          // Left for the second pass, which needs the complete index.
          if (type->extension()) continue;
          auto [it, inserted] = type_defs_.try_emplace(type->name.value);
          if (!inserted) {
            if (it->second.origin.builtin) {
              errors_.Add(origin, type->name.start,
                          fmt::format("Type \"{}\" already exists in the schema. It cannot also be "
                                      "defined in this type definition.",
                                      type->name.value));
            } else {
              errors_.Add(
                  origin, type->name.start,
                  fmt::format("There can be only one type named \"{}\".", type->name.value));
            }
            continue;
          }
          it->second.definition = type;
          it->second.origin = origin;
          type_order_.push_back(type->name.value);
        }
      }
    }
    // Extensions, in source order, after every definition is known: an extension may come
    // before its definition. An object extension without any definition makes the type.
    for (const Origin& origin : origins_) {
      for (const ast::Definition* def : origin.doc->definitions()) {
        auto* ext = ast::As<ast::TypeDefinition>(def);
        if (ext == nullptr || !ext->extension()) continue;
        auto it = type_defs_.find(ext->name.value);
        TypeKind ext_kind = KindOfDefinition(ext->kind);
        if (it == type_defs_.end()) {
          if (ext_kind != TypeKind::kObject) {
            errors_.Add(origin, ext->name.start,
                        fmt::format("Cannot extend type \"{}\" because it is not defined.",
                                    ext->name.value));
            continue;
          }
          it = type_defs_.try_emplace(ext->name.value).first;
          // With no definition, the entry takes the origin of the extension that made it. The
          // entry now exists, so a further `extend type` of the same name takes the other branch
          // and is simply added.
          it->second.origin = origin;
          type_order_.push_back(ext->name.value);
        } else {
          // An entry without a definition was made by an object extension, so its kind is object.
          // The message names the kind of the extension: `extend enum Foo` on an object type gives
          // "Cannot extend non-enum type "Foo"".
          TypeKind base_kind = it->second.definition != nullptr
                                   ? KindOfDefinition(it->second.definition->kind)
                                   : TypeKind::kObject;
          if (base_kind != ext_kind) {
            errors_.Add(origin, ext->name.start,
                        fmt::format("Cannot extend non-{} type \"{}\".", KindWord(ext_kind),
                                    ext->name.value));
            continue;
          }
        }
        it->second.extensions.emplace_back(ext, origin);
      }
    }
  }

  // ---- references ----

  // The schema reference of an SDL type; null (and an error) for an unknown name.
  const TypeRef* Resolve(const ast::Type& type, const Origin& origin) {
    switch (type.kind) {
      case ast::Kind::kNamedType: {
        const auto& named = static_cast<const ast::NamedType&>(type);
        auto it = type_defs_.find(named.name.value);
        if (it == type_defs_.end()) {
          errors_.Add(origin, named.loc.start,
                      fmt::format("Unknown type \"{}\".", named.name.value));
          return nullptr;
        }
        // Returns the reference stored in the type itself, so all plain mentions of a type share
        // one.
        return it->second.type->ref();
      }
      case ast::Kind::kListType: {
        const TypeRef* of = Resolve(*static_cast<const ast::ListType&>(type).type, origin);
        return of == nullptr ? nullptr : Wrap(TypeKind::kList, of);
      }
      case ast::Kind::kNonNullType: {
        const TypeRef* of = Resolve(*static_cast<const ast::NonNullType&>(type).type, origin);
        return of == nullptr ? nullptr : Wrap(TypeKind::kNonNull, of);
      }
      default:
        return nullptr;
    }
  }

  // Makes a new wrapper each time, so equal types may have different addresses and must be
  // compared by structure. Each wrapper is allocated by itself, so its pointer stays valid as
  // owned_refs_ grows.
  const TypeRef* Wrap(TypeKind kind, const TypeRef* of) {
    auto ref = std::make_unique<TypeRef>();
    ref->kind = kind;
    ref->of_type = of;
    ref->named = of->named;
    schema_->owned_refs_.push_back(std::move(ref));
    return schema_->owned_refs_.back().get();
  }

  Deprecation DeprecationOf(ast::List<ast::Directive> directives) {
    Deprecation out;
    const ast::Directive* d = FindDirectiveNode(directives, "deprecated");
    if (d == nullptr) return out;
    out.deprecated = true;
    out.reason = kDefaultDeprecationReason;
    if (const ast::Argument* reason = FindArgumentNode(*d, "reason")) {
      if (auto* s = ast::As<ast::StringValue>(reason->value)) {
        out.reason = s->value;
      } else {
        out.reason = std::nullopt;  // `reason: null`; other kinds fail the argument check
      }
    }
    return out;
  }

  // Converts arguments or input fields and appends them to `out`. Exactly one directive use is
  // recorded for each value kept, and none for a duplicate. A value whose type is unknown is kept
  // with a null type, so callers must test for null before looking at it.
  void BuildInputValues(ast::List<ast::InputValueDefinition> defs, const Origin& origin,
                        std::string_view parent, std::vector<InputValue>* out) {
    std::unordered_set<std::string_view> seen;
    for (const ast::InputValueDefinition& def : defs) {
      if (!seen.insert(def.name.value).second) {
        errors_.Add(
            origin, def.name.start,
            fmt::format("Argument \"{}({}:)\" can only be defined once.", parent, def.name.value));
        continue;
      }
      InputValue value;
      value.name = def.name.value;
      value.description = DescriptionOf(def.description);
      value.type = Resolve(*def.type, origin);
      value.default_value = def.default_value;
      if (def.default_value != nullptr) {
        value.default_value_printed = PrintValueAsLiteral(*def.default_value);
      }
      value.deprecation = DeprecationOf(def.directives);
      // Points into the syntax tree rather than to a copy, and is later used for error positions.
      value.ast = &def;
      out->push_back(std::move(value));
      uses_.push_back({def.directives, ast::DirectiveLocation::kArgumentDefinition, origin});
    }
  }

  // ---- pass 2: directives and types ----

  void BuildDirectives() {
    for (std::string_view name : directive_order_) {
      const DirectiveSlot& slot = directive_defs_.at(name);
      auto directive = std::make_unique<DirectiveDefinition>();
      directive->name = slot.def->name.value;
      directive->description = DescriptionOf(slot.def->description);
      directive->repeatable = slot.def->repeatable;
      directive->builtin = slot.origin.builtin;
      directive->ast = slot.def;
      for (const ast::DirectiveLocationNode& loc : slot.def->locations) {
        directive->locations.push_back(loc.location);
        // One bit per location, at the enum's numeric value: a location numbered 3 sets 1 << 3,
        // which is 8.
        directive->location_mask |= 1u << static_cast<int>(loc.location);
      }
      schema_->directive_index_.emplace(directive->name, directive.get());
      schema_->directives_.push_back(directive.get());
      // The index and the list take the raw pointer first, since the move empties `directive`. The
      // object itself stays where it is.
      schema_->owned_directives_.push_back(std::move(directive));
    }
  }

  // Runs in stages: create every type as a shell with its kind, fill in the directive arguments,
  // fill in the types' members, then link interfaces to the types that implement them. Kinds are
  // set in the first stage so that later ones can test input, output, object or interface types
  // regardless of source order.
  void BuildTypes() {
    // Make every type first so that references resolve in any order.
    for (std::string_view name : type_order_) {
      TypeDefs& defs = type_defs_.at(name);
      auto type = std::unique_ptr<NamedType>(new NamedType());
      type->name_ = name;
      type->kind_ =
          defs.definition != nullptr ? KindOfDefinition(defs.definition->kind) : TypeKind::kObject;
      type->builtin_ = defs.origin.builtin;
      type->ref_.kind = type->kind_;
      type->ref_.named = type.get();
      // Both built-in references point into the type object itself, so a NamedType must stay at
      // its address; holding it by unique_ptr ensures that.
      type->non_null_ref_ = TypeRef{TypeKind::kNonNull, &type->ref_, type.get()};
      if (defs.definition != nullptr) {
        type->description_ = DescriptionOf(defs.definition->description);
        type->ast_nodes_.push_back(defs.definition);
      }
      for (auto& [ext, origin] : defs.extensions) type->ast_nodes_.push_back(ext);
      defs.type = type.get();
      schema_->type_index_.emplace(name, type.get());
      schema_->types_.push_back(type.get());
      schema_->owned_types_.push_back(std::move(type));
    }
    for (std::string_view name : directive_order_) {
      const DirectiveSlot& slot = directive_defs_.at(name);
      // The lookup hands out const pointers, but the object belongs to the schema still being
      // built, so it may be changed here.
      auto* d = const_cast<DirectiveDefinition*>(schema_->FindDirective(name));
      CheckReservedName(slot.def->name, slot.origin, errors_);
      BuildInputValues(slot.def->arguments, slot.origin, fmt::format("@{}", slot.def->name.value),
                       &d->arguments);
      for (const InputValue& arg : d->arguments) {
        CheckReservedName(arg.ast->name, slot.origin, errors_);
        // The wrappers do not matter for this test; only the innermost named type decides whether
        // `[Foo!]` may be an input.
        if (arg.type != nullptr && !arg.type->named->IsInputType()) {
          errors_.Add(slot.origin, arg.ast->loc.start,
                      fmt::format("The type of @{}({}:) must be Input Type but got: {}.", d->name,
                                  arg.name, arg.type->ToString()));
        }
        // Deprecating an argument asks callers to leave it out, which they cannot do if it is
        // non-null and has no default. `@deprecated` on `a: Int! = 1` or `a: Int` is accepted.
        if (arg.type != nullptr && arg.type->IsNonNull() && arg.default_value == nullptr &&
            arg.deprecation.deprecated) {
          errors_.Add(
              slot.origin, arg.ast->loc.start,
              fmt::format("Required argument @{}({}:) cannot be deprecated.", d->name, arg.name));
        }
      }
    }
    for (std::string_view name : type_order_) {
      TypeDefs& defs = type_defs_.at(name);
      NamedType& type = *defs.type;
      std::vector<std::pair<const ast::TypeDefinition*, Origin>> parts;
      // The definition comes before its extensions even if an extension stood earlier in the
      // sources, so its members come first and a clash is reported at the extension.
      if (defs.definition != nullptr) parts.emplace_back(defs.definition, defs.origin);
      parts.insert(parts.end(), defs.extensions.begin(), defs.extensions.end());
      for (auto& [node, origin] : parts) {
        uses_.push_back({node->directives, LocationOfType(type.kind_), origin});
        if (auto* scalar = ast::As<ast::ScalarTypeDefinition>(node)) {
          // Parts are read in order, so a URL on a later extension replaces an earlier one. A
          // value that is not a string leaves the URL as it was; CheckSchema reports the value.
          if (const ast::Directive* d = FindDirectiveNode(scalar->directives, "specifiedBy")) {
            if (const ast::Argument* url = FindArgumentNode(*d, "url")) {
              if (auto* s = ast::As<ast::StringValue>(url->value))
                type.specified_by_url_ = s->value;
            }
          }
        } else if (auto* object = ast::As<ast::ObjectTypeDefinition>(node)) {
          AddInterfaces(type, object->interfaces, origin);
          AddFields(type, object->fields, origin);
        } else if (auto* iface = ast::As<ast::InterfaceTypeDefinition>(node)) {
          AddInterfaces(type, iface->interfaces, origin);
          AddFields(type, iface->fields, origin);
        } else if (auto* u = ast::As<ast::UnionTypeDefinition>(node)) {
          for (const ast::NamedType& member : u->types) {
            const TypeRef* ref = Resolve(member, origin);
            if (ref == nullptr) continue;
            const NamedType* m = ref->named;
            // The list is shared by the definition and its extensions, so a member repeated across
            // them is caught too.
            if (std::find(type.possible_types_.begin(), type.possible_types_.end(), m) !=
                type.possible_types_.end()) {
              errors_.Add(origin, member.loc.start,
                          fmt::format("Union type {} can only include type {} once.", type.name_,
                                      m->name()));
              continue;
            }
            // Asking for the kind is valid even if the member is defined further down, because all
            // kinds were set in the first stage.
            if (m->kind() != TypeKind::kObject) {
              errors_.Add(
                  origin, member.loc.start,
                  fmt::format("Union type {} can only include Object types, it cannot include "
                              "{}.",
                              type.name_, m->name()));
              continue;
            }
            type.possible_types_.push_back(m);
          }
        } else if (auto* e = ast::As<ast::EnumTypeDefinition>(node)) {
          for (const ast::EnumValueDefinition& v : e->values) {
            // Looks in the type under construction, which holds the values of earlier parts, so
            // repeats in an extension are found as well.
            if (type.FindEnumValue(v.name.value) != nullptr) {
              errors_.Add(origin, v.name.start,
                          fmt::format("Enum value \"{}.{}\" can only be defined once.", type.name_,
                                      v.name.value));
              continue;
            }
            CheckReservedName(v.name, origin, errors_);
            EnumValue value;
            value.name = v.name.value;
            value.description = DescriptionOf(v.description);
            value.deprecation = DeprecationOf(v.directives);
            value.ast = &v;
            type.enum_values_.push_back(value);
            uses_.push_back({v.directives, ast::DirectiveLocation::kEnumValue, origin});
          }
        } else if (auto* input = ast::As<ast::InputObjectTypeDefinition>(node)) {
          for (const ast::InputValueDefinition& f : input->fields) {
            if (type.FindInputField(f.name.value) != nullptr) {
              errors_.Add(origin, f.name.start,
                          fmt::format("Field \"{}.{}\" can only be defined once.", type.name_,
                                      f.name.value));
              continue;
            }
            CheckReservedName(f.name, origin, errors_);
            std::vector<InputValue> one;
            // Passes a single field, so that the field-specific messages here are used. A span of
            // one cannot contain a duplicate, so `one` has exactly one element and a use was just
            // recorded for it.
            BuildInputValues(std::span(&f, 1), origin, type.name_, &one);
            // BuildInputValues records every use as an argument's. The last entry belongs to this
            // field, so its location is corrected before anything else is pushed.
            uses_.back().location = ast::DirectiveLocation::kInputFieldDefinition;
            InputValue& value = one.front();
            if (value.type != nullptr && !value.type->named->IsInputType()) {
              errors_.Add(origin, f.loc.start,
                          fmt::format("The type of {}.{} must be Input Type but got: {}.",
                                      type.name_, value.name, value.type->ToString()));
            }
            if (value.type != nullptr && value.type->IsNonNull() &&
                value.default_value == nullptr && value.deprecation.deprecated) {
              errors_.Add(origin, f.loc.start,
                          fmt::format("Required input field {}.{} cannot be deprecated.",
                                      type.name_, value.name));
            }
            type.input_fields_.push_back(std::move(value));
          }
        }
      }
      // Must pick the same node as ast_nodes_.front(), because errors combine this origin with
      // that node's offset. extensions[0] exists whenever there is no definition.
      type_origin_[&type] = defs.definition != nullptr ? defs.origin : defs.extensions[0].second;
    }
    // Interfaces learn their implementations once every type has its interface list.
    for (const NamedType* type : schema_->types_) {
      for (const NamedType* iface : type->interfaces_) {
        auto* target = const_cast<NamedType*>(iface);
        // Object types become possible types of the interface. Anything else with an interface
        // list is itself an interface, and is kept aside until Finish.
        if (type->kind_ == TypeKind::kObject) {
          target->possible_types_.push_back(type);
        } else {
          implementing_interfaces_[iface].push_back(type);
        }
      }
    }
  }

  // Adds only interfaces that pass every test, so interfaces_ holds no nulls, no other kinds, no
  // repeats and not the type itself. Called once per part, it also catches a repeat between a
  // definition and its extension.
  void AddInterfaces(NamedType& type, ast::List<ast::NamedType> interfaces, const Origin& origin) {
    for (const ast::NamedType& node : interfaces) {
      const TypeRef* ref = Resolve(node, origin);
      if (ref == nullptr) continue;
      const NamedType* iface = ref->named;
      if (iface->kind() != TypeKind::kInterface) {
        errors_.Add(
            origin, node.loc.start,
            fmt::format("Type {} must only implement Interface types, it cannot implement {}.",
                        type.name_, iface->name()));
        continue;
      }
      if (iface == &type) {
        errors_.Add(
            origin, node.loc.start,
            fmt::format("Type {} cannot implement itself because it would create a circular "
                        "reference.",
                        type.name_));
        continue;
      }
      if (std::find(type.interfaces_.begin(), type.interfaces_.end(), iface) !=
          type.interfaces_.end()) {
        errors_.Add(origin, node.loc.start,
                    fmt::format("Type {} can only implement {} once.", type.name_, iface->name()));
        continue;
      }
      type.interfaces_.push_back(iface);
    }
  }

  // Adds the fields of one part to an object or interface. Fields with an unknown type are kept
  // with a null type, so that an interface check does not also claim the field is missing.
  void AddFields(NamedType& type, ast::List<ast::FieldDefinition> fields, const Origin& origin) {
    for (const ast::FieldDefinition& def : fields) {
      if (type.field_index_.contains(def.name.value)) {
        errors_.Add(
            origin, def.name.start,
            fmt::format("Field \"{}.{}\" can only be defined once.", type.name_, def.name.value));
        continue;
      }
      if (!origin.builtin) CheckReservedName(def.name, origin, errors_);
      Field field;
      field.name = def.name.value;
      field.description = DescriptionOf(def.description);
      field.type = Resolve(*def.type, origin);
      field.deprecation = DeprecationOf(def.directives);
      field.ast = &def;
      // Names the field in messages about its arguments, as in "Query.user(id:)".
      std::string parent = fmt::format("{}.{}", type.name_, def.name.value);
      BuildInputValues(def.arguments, origin, parent, &field.arguments);
      if (field.type != nullptr && !field.type->named->IsOutputType()) {
        errors_.Add(origin, def.loc.start,
                    fmt::format("The type of {} must be Output Type but got: {}.", parent,
                                field.type->ToString()));
      }
      for (const InputValue& arg : field.arguments) {
        if (!origin.builtin) CheckReservedName(arg.ast->name, origin, errors_);
        if (arg.type != nullptr && !arg.type->named->IsInputType()) {
          errors_.Add(origin, arg.ast->loc.start,
                      fmt::format("The type of {}({}:) must be Input Type but got: {}.", parent,
                                  arg.name, arg.type->ToString()));
        }
        if (arg.type != nullptr && arg.type->IsNonNull() && arg.default_value == nullptr &&
            arg.deprecation.deprecated) {
          errors_.Add(
              origin, arg.ast->loc.start,
              fmt::format("Required argument {}({}:) cannot be deprecated.", parent, arg.name));
        }
      }
      uses_.push_back({def.directives, ast::DirectiveLocation::kFieldDefinition, origin});
      // The index is taken before the push, so the third field gets 2. Positions are stored
      // because growing fields_ would invalidate pointers.
      type.field_index_.emplace(field.name, static_cast<uint32_t>(type.fields_.size()));
      type.fields_.push_back(std::move(field));
    }
  }

  // ---- roots ----

  const Origin& OriginOf(const NamedType& type) { return type_origin_.at(&type); }

  // Chooses the root types from the schema definition and its extensions, or by the usual names if
  // neither declares an operation. Unlike duplicates, a wrong kind is checked at the end, so it
  // covers both ways of choosing.
  void BuildRootTypes() {
    std::vector<std::pair<const ast::SchemaDefinition*, Origin>> parts;
    if (schema_definition_ != nullptr) {
      parts.emplace_back(schema_definition_, schema_origin_);
      schema_->description_ = DescriptionOf(schema_definition_->description);
    }
    parts.insert(parts.end(), schema_extensions_.begin(), schema_extensions_.end());
    // Indexed by the operation's enum value, so the order here has to match that enum, and
    // kRootWords below has to match both.
    const NamedType** slots[3] = {&schema_->query_type_, &schema_->mutation_type_,
                                  &schema_->subscription_type_};
    bool declared = false;
    for (auto& [node, origin] : parts) {
      uses_.push_back({node->directives, ast::DirectiveLocation::kSchema, origin});
      for (const ast::OperationTypeDefinition& op : node->operation_types) {
        // Set before the name is resolved: a schema that declares an operation with an unknown
        // type does not fall back to the default names.
        declared = true;
        const NamedType** slot = slots[static_cast<int>(op.operation)];
        std::string_view word = ast::OperationTypeName(op.operation);
        if (*slot != nullptr) {
          errors_.Add(origin, op.loc.start,
                      node->extension()
                          ? fmt::format("Type for {} already defined in the schema. It cannot be "
                                        "redefined.",
                                        word)
                          : fmt::format("There can be only one {} type in schema.", word));
          continue;
        }
        const TypeRef* ref = Resolve(*op.type, origin);
        if (ref != nullptr) *slot = ref->named;
      }
    }
    // A schema definition or extension that carries only directives still gets the default names.
    if (!declared) {
      schema_->query_type_ = schema_->FindType("Query");
      schema_->mutation_type_ = schema_->FindType("Mutation");
      schema_->subscription_type_ = schema_->FindType("Subscription");
    }
    // Without a schema definition there is no node to point at, so the error goes to the start of
    // the last loaded source. origins_ is not empty here, as the prelude was parsed first.
    const Origin& where = schema_definition_ != nullptr ? schema_origin_ : origins_.back();
    uint32_t offset = schema_definition_ != nullptr ? schema_definition_->loc.start : 0;
    if (schema_->query_type_ == nullptr) {
      errors_.Add(where, offset, "Query root type must be provided.");
    }
    static constexpr std::string_view kRootWords[3] = {"Query", "Mutation", "Subscription"};
    for (int i = 0; i < 3; ++i) {
      const NamedType* root = *slots[i];
      if (root != nullptr && root->kind() != TypeKind::kObject) {
        // Points at the type's own definition rather than at the schema's mention of it, which
        // does not exist when the type was found by its default name.
        errors_.Add(OriginOf(*root), root->ast_nodes_.front()->name.start,
                    fmt::format("{} root type must be Object type{}, it cannot be {}.",
                                kRootWords[i], i == 0 ? "" : " if provided", root->name()));
      }
    }
  }

  // Gives the query type `__schema` and `__type`, and the schema a separate `__typename`. The
  // numeric indexes below follow the order of the fields in kMetaFieldsSource: 0, 1 and 2. It
  // needs the query type from BuildRootTypes and runs before CheckSchema, which tells these fields
  // apart by `meta`.
  void AttachMetaFields() {
    const auto* meta = static_cast<const ast::ObjectTypeDefinition*>(meta_doc_->definitions()[0]);
    Origin origin{meta_doc_.get(), true};
    // Remembered because BuildInputValues records a use for each argument it converts.
    const size_t uses_before = uses_.size();
    std::vector<Field> fields;
    for (const ast::FieldDefinition& def : meta->fields) {
      Field field;
      field.name = def.name.value;
      field.description = DescriptionOf(def.description);
      field.type = Resolve(*def.type, origin);
      field.meta = true;
      field.ast = &def;
      BuildInputValues(def.arguments, origin, field.name, &field.arguments);
      fields.push_back(std::move(field));
    }
    uses_.resize(uses_before);  // nothing to check on the meta fields' arguments
    schema_->typename_field_ = std::make_unique<Field>(fields[2]);
    auto* query = const_cast<NamedType*>(schema_->query_type_);
    if (query != nullptr && query->kind_ == TypeKind::kObject) {
      for (int i = 0; i < 2; ++i) {
        if (query->field_index_.contains(fields[i].name)) continue;  // reported as reserved
        query->field_index_.emplace(fields[i].name, static_cast<uint32_t>(query->fields_.size()));
        query->fields_.push_back(fields[i]);
      }
      // Looked up only after both fields are added, since these pointers lead into the field list
      // and a further push could move it. Nothing may be added to the query type's fields from
      // here on.
      schema_->schema_field_ = query->FindField("__schema");
      schema_->type_field_ = query->FindField("__type");
    } else {
      // With no usable query type, the schema owns the two fields itself so that the pointers are
      // still set. BuildRootTypes has added an error in either case, so such a schema is not
      // returned.
      schema_->schema_field_owned_ = std::make_unique<Field>(fields[0]);
      schema_->type_field_owned_ = std::make_unique<Field>(fields[1]);
      schema_->schema_field_ = schema_->schema_field_owned_.get();
      schema_->type_field_ = schema_->type_field_owned_.get();
    }
  }

  // Adds name-sorted copies of the type and directive lists, leaving the originals in load order,
  // and hands each interface the list of interfaces that implement it. CheckSchema runs before
  // this and cannot rely on any of it.
  void Finish() {
    schema_->types_by_name_ = schema_->types_;
    std::sort(schema_->types_by_name_.begin(), schema_->types_by_name_.end(),
              [](const NamedType* a, const NamedType* b) { return a->name() < b->name(); });
    schema_->directives_by_name_ = schema_->directives_;
    std::sort(schema_->directives_by_name_.begin(), schema_->directives_by_name_.end(),
              [](const DirectiveDefinition* a, const DirectiveDefinition* b) {
                return a->name < b->name;
              });
    for (auto& [iface, list] : implementing_interfaces_) {
      const_cast<NamedType*>(iface)->implementing_interfaces_ = std::move(list);
    }
  }

  // The directive counterpart of TypeDefs. Directives have no extensions, so a single definition
  // is enough.
  struct DirectiveSlot {
    const ast::DirectiveDefinition* def;
    Origin origin;
  };
  std::unique_ptr<Schema> schema_;
  std::vector<Origin> origins_;  // the parsed sources in load order
  // Holds a reference to origins_ and ranks errors by position in it, so the sources must be
  // listed there before errors are added.
  LoadErrors errors_{origins_};
  std::optional<Error> syntax_error_;  // the one error of a source that does not parse
  ast::DocumentPtr meta_doc_;
  const ast::SchemaDefinition* schema_definition_ = nullptr;
  Origin schema_origin_;
  std::vector<std::pair<const ast::SchemaDefinition*, Origin>> schema_extensions_;
  // The keys are views of names in the parsed documents, which schema_ keeps alive during the
  // build.
  std::unordered_map<std::string_view, TypeDefs> type_defs_;
  std::vector<std::string_view> type_order_;
  std::unordered_map<std::string_view, DirectiveSlot> directive_defs_;
  std::vector<std::string_view> directive_order_;
  std::unordered_map<const NamedType*, Origin> type_origin_;
  // Filled in the order of the schema's types, so each interface's list has a stable order even
  // though the map does not.
  std::unordered_map<const NamedType*, std::vector<const NamedType*>> implementing_interfaces_;
  // Collected by the build steps and read once by CheckSchema, since a directive may be used
  // before it is defined.
  std::vector<DirectiveUse> uses_;
};

// A fresh builder for each load, so nothing carries over from one call to the next.
std::expected<SchemaPtr, std::vector<Error>> LoadSchema(std::span<const SchemaSource> sources) {
  return SchemaBuilder().Build(sources);
}

}  // namespace graphql::schema
