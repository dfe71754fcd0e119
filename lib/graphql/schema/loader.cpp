// Builds a Schema from the prelude and the caller's SDL sources, then checks it as the
// type system section of the GraphQL specification requires. Every problem is reported
// with the source name and line of the node it concerns; checks continue after an error
// so that one load shows every problem.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/language/printer.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::schema {
namespace {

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

std::optional<std::string_view> DescriptionOf(const ast::StringValue* description) {
  if (description == nullptr) return std::nullopt;
  return description->value;
}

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

class SchemaBuilder {
 public:
  std::expected<SchemaPtr, std::vector<SchemaError>> Build(std::span<const SchemaSource> sources) {
    schema_.reset(new Schema());
    if (!ParseAll(sources)) return std::unexpected(std::move(errors_));
    CollectDefinitions();
    BuildDirectives();
    BuildTypes();
    BuildRootTypes();
    AttachMetaFields();
    CheckTypes();
    CheckDirectiveUses();
    if (!errors_.empty()) return std::unexpected(SortedErrors());
    Finish();
    return SchemaPtr(std::move(schema_));
  }

 private:
  // Where a node lives, for error positions.
  struct Origin {
    const ast::Document* doc = nullptr;
    bool builtin = false;
  };

  struct TypeDefs {
    const ast::TypeDefinition* definition = nullptr;
    Origin origin;
    std::vector<std::pair<const ast::TypeDefinition*, Origin>> extensions;
    NamedType* type = nullptr;
  };

  void Error(const Origin& origin, uint32_t offset, std::string message) {
    size_t doc_index = 0;
    while (doc_index < origins_.size() && origins_[doc_index].doc != origin.doc) ++doc_index;
    error_keys_.emplace_back(doc_index, offset);
    SchemaError error;
    error.source_name = origin.doc->source().name();
    error.location = origin.doc->LocationOf(offset);
    error.message = std::move(message);
    errors_.push_back(std::move(error));
  }

  bool ParseAll(std::span<const SchemaSource> sources) {
    ParseOptions options;
    options.allow_empty_document = true;
    options.max_tokens = UINT32_MAX;  // schema sources are the program's own, not a request
    auto parse = [&](std::string text, std::string name, bool builtin) -> bool {
      auto doc = Parse(std::move(text), std::move(name), options);
      if (!doc) {
        const SyntaxError& e = doc.error();
        errors_.push_back({e.source_name, e.location, e.message});
        return false;
      }
      schema_->documents_.push_back(*doc);
      origins_.push_back({doc->get(), builtin});
      return true;
    };
    if (!parse(std::string(PreludeSource()), std::string(kPreludeName), true)) return false;
    for (const SchemaSource& source : sources) {
      if (!parse(source.text, source.name, false)) return false;
    }
    auto meta = Parse(std::string(kMetaFieldsSource), std::string(kPreludeName), options);
    meta_doc_ = *meta;
    schema_->documents_.push_back(meta_doc_);
    return true;
  }

  // Errors in source order, then by position, whatever check found them.
  std::vector<SchemaError> SortedErrors() {
    std::vector<size_t> order(errors_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return error_keys_[a] < error_keys_[b]; });
    std::vector<SchemaError> out;
    for (size_t i : order) out.push_back(std::move(errors_[i]));
    return out;
  }

  // ---- pass 1: index definitions by name ----

  void CollectDefinitions() {
    for (const Origin& origin : origins_) {
      for (const ast::Definition* def : origin.doc->definitions()) {
        if (ast::IsExecutableDefinition(def->kind)) {
          Error(origin, def->loc.start,
                "Operation and fragment definitions are not allowed in a schema document.");
        } else if (auto* schema_def = ast::As<ast::SchemaDefinition>(def)) {
          if (!schema_def->extension()) {
            if (schema_definition_ != nullptr) {
              Error(origin, def->loc.start, "Must provide only one schema definition.");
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
            if (it->second.origin.builtin) {
              Error(origin, dir->name.start,
                    fmt::format("Directive \"@{}\" already exists in the schema. It cannot be "
                                "redefined.",
                                dir->name.value));
            } else {
              Error(origin, dir->name.start,
                    fmt::format("There can be only one directive named \"@{}\".", dir->name.value));
            }
            continue;
          }
          directive_order_.push_back(dir->name.value);
        } else if (auto* type = ast::As<ast::TypeDefinition>(def)) {
          if (type->extension()) continue;
          auto [it, inserted] = type_defs_.try_emplace(type->name.value);
          if (!inserted) {
            if (it->second.origin.builtin) {
              Error(origin, type->name.start,
                    fmt::format("Type \"{}\" already exists in the schema. It cannot also be "
                                "defined in this type definition.",
                                type->name.value));
            } else {
              Error(origin, type->name.start,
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
            Error(origin, ext->name.start,
                  fmt::format("Cannot extend type \"{}\" because it is not defined.",
                              ext->name.value));
            continue;
          }
          it = type_defs_.try_emplace(ext->name.value).first;
          it->second.origin = origin;
          type_order_.push_back(ext->name.value);
        } else {
          TypeKind base_kind = it->second.definition != nullptr
                                   ? KindOfDefinition(it->second.definition->kind)
                                   : TypeKind::kObject;
          if (base_kind != ext_kind) {
            Error(origin, ext->name.start,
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
          Error(origin, named.loc.start, fmt::format("Unknown type \"{}\".", named.name.value));
          return nullptr;
        }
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

  void BuildInputValues(ast::List<ast::InputValueDefinition> defs, const Origin& origin,
                        std::string_view parent, std::vector<InputValue>* out) {
    std::unordered_set<std::string_view> seen;
    for (const ast::InputValueDefinition& def : defs) {
      if (!seen.insert(def.name.value).second) {
        Error(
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
        directive->location_mask |= 1u << static_cast<int>(loc.location);
      }
      schema_->directive_index_.emplace(directive->name, directive.get());
      schema_->directives_.push_back(directive.get());
      schema_->owned_directives_.push_back(std::move(directive));
    }
  }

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
      auto* d = const_cast<DirectiveDefinition*>(schema_->FindDirective(name));
      CheckReservedName(slot.def->name, slot.origin);
      BuildInputValues(slot.def->arguments, slot.origin, fmt::format("@{}", slot.def->name.value),
                       &d->arguments);
      for (const InputValue& arg : d->arguments) {
        CheckReservedName(arg.ast->name, slot.origin);
        if (arg.type != nullptr && !arg.type->named->IsInputType()) {
          Error(slot.origin, arg.ast->loc.start,
                fmt::format("The type of @{}({}:) must be Input Type but got: {}.", d->name,
                            arg.name, arg.type->ToString()));
        }
        if (arg.type != nullptr && arg.type->IsNonNull() && arg.default_value == nullptr &&
            arg.deprecation.deprecated) {
          Error(slot.origin, arg.ast->loc.start,
                fmt::format("Required argument @{}({}:) cannot be deprecated.", d->name, arg.name));
        }
      }
    }
    for (std::string_view name : type_order_) {
      TypeDefs& defs = type_defs_.at(name);
      NamedType& type = *defs.type;
      std::vector<std::pair<const ast::TypeDefinition*, Origin>> parts;
      if (defs.definition != nullptr) parts.emplace_back(defs.definition, defs.origin);
      parts.insert(parts.end(), defs.extensions.begin(), defs.extensions.end());
      for (auto& [node, origin] : parts) {
        uses_.push_back({node->directives, LocationOfType(type.kind_), origin});
        if (auto* scalar = ast::As<ast::ScalarTypeDefinition>(node)) {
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
            if (std::find(type.possible_types_.begin(), type.possible_types_.end(), m) !=
                type.possible_types_.end()) {
              Error(origin, member.loc.start,
                    fmt::format("Union type {} can only include type {} once.", type.name_,
                                m->name()));
              continue;
            }
            if (m->kind() != TypeKind::kObject) {
              Error(origin, member.loc.start,
                    fmt::format("Union type {} can only include Object types, it cannot include "
                                "{}.",
                                type.name_, m->name()));
              continue;
            }
            type.possible_types_.push_back(m);
          }
        } else if (auto* e = ast::As<ast::EnumTypeDefinition>(node)) {
          for (const ast::EnumValueDefinition& v : e->values) {
            if (type.FindEnumValue(v.name.value) != nullptr) {
              Error(origin, v.name.start,
                    fmt::format("Enum value \"{}.{}\" can only be defined once.", type.name_,
                                v.name.value));
              continue;
            }
            CheckReservedName(v.name, origin);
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
              Error(origin, f.name.start,
                    fmt::format("Field \"{}.{}\" can only be defined once.", type.name_,
                                f.name.value));
              continue;
            }
            CheckReservedName(f.name, origin);
            std::vector<InputValue> one;
            BuildInputValues(std::span(&f, 1), origin, type.name_, &one);
            uses_.back().location = ast::DirectiveLocation::kInputFieldDefinition;
            InputValue& value = one.front();
            if (value.type != nullptr && !value.type->named->IsInputType()) {
              Error(origin, f.loc.start,
                    fmt::format("The type of {}.{} must be Input Type but got: {}.", type.name_,
                                value.name, value.type->ToString()));
            }
            if (value.type != nullptr && value.type->IsNonNull() &&
                value.default_value == nullptr && value.deprecation.deprecated) {
              Error(origin, f.loc.start,
                    fmt::format("Required input field {}.{} cannot be deprecated.", type.name_,
                                value.name));
            }
            type.input_fields_.push_back(std::move(value));
          }
        }
      }
      type_origin_[&type] = defs.definition != nullptr ? defs.origin : defs.extensions[0].second;
    }
    // Interfaces learn their implementations once every type has its interface list.
    for (const NamedType* type : schema_->types_) {
      for (const NamedType* iface : type->interfaces_) {
        auto* target = const_cast<NamedType*>(iface);
        if (type->kind_ == TypeKind::kObject) {
          target->possible_types_.push_back(type);
        } else {
          implementing_interfaces_[iface].push_back(type);
        }
      }
    }
  }

  void AddInterfaces(NamedType& type, ast::List<ast::NamedType> interfaces, const Origin& origin) {
    for (const ast::NamedType& node : interfaces) {
      const TypeRef* ref = Resolve(node, origin);
      if (ref == nullptr) continue;
      const NamedType* iface = ref->named;
      if (iface->kind() != TypeKind::kInterface) {
        Error(origin, node.loc.start,
              fmt::format("Type {} must only implement Interface types, it cannot implement {}.",
                          type.name_, iface->name()));
        continue;
      }
      if (iface == &type) {
        Error(origin, node.loc.start,
              fmt::format("Type {} cannot implement itself because it would create a circular "
                          "reference.",
                          type.name_));
        continue;
      }
      if (std::find(type.interfaces_.begin(), type.interfaces_.end(), iface) !=
          type.interfaces_.end()) {
        Error(origin, node.loc.start,
              fmt::format("Type {} can only implement {} once.", type.name_, iface->name()));
        continue;
      }
      type.interfaces_.push_back(iface);
    }
  }

  void AddFields(NamedType& type, ast::List<ast::FieldDefinition> fields, const Origin& origin) {
    for (const ast::FieldDefinition& def : fields) {
      if (type.field_index_.contains(def.name.value)) {
        Error(origin, def.name.start,
              fmt::format("Field \"{}.{}\" can only be defined once.", type.name_, def.name.value));
        continue;
      }
      if (!origin.builtin) CheckReservedName(def.name, origin);
      Field field;
      field.name = def.name.value;
      field.description = DescriptionOf(def.description);
      field.type = Resolve(*def.type, origin);
      field.deprecation = DeprecationOf(def.directives);
      field.ast = &def;
      std::string parent = fmt::format("{}.{}", type.name_, def.name.value);
      BuildInputValues(def.arguments, origin, parent, &field.arguments);
      if (field.type != nullptr && !field.type->named->IsOutputType()) {
        Error(origin, def.loc.start,
              fmt::format("The type of {} must be Output Type but got: {}.", parent,
                          field.type->ToString()));
      }
      for (const InputValue& arg : field.arguments) {
        if (!origin.builtin) CheckReservedName(arg.ast->name, origin);
        if (arg.type != nullptr && !arg.type->named->IsInputType()) {
          Error(origin, arg.ast->loc.start,
                fmt::format("The type of {}({}:) must be Input Type but got: {}.", parent, arg.name,
                            arg.type->ToString()));
        }
        if (arg.type != nullptr && arg.type->IsNonNull() && arg.default_value == nullptr &&
            arg.deprecation.deprecated) {
          Error(origin, arg.ast->loc.start,
                fmt::format("Required argument {}({}:) cannot be deprecated.", parent, arg.name));
        }
      }
      uses_.push_back({def.directives, ast::DirectiveLocation::kFieldDefinition, origin});
      type.field_index_.emplace(field.name, static_cast<uint32_t>(type.fields_.size()));
      type.fields_.push_back(std::move(field));
    }
  }

  void CheckReservedName(const ast::Name& name, const Origin& origin) {
    if (origin.builtin) return;
    if (name.value.starts_with("__")) {
      Error(origin, name.start,
            fmt::format("Name \"{}\" must not begin with \"__\", which is reserved by GraphQL "
                        "introspection.",
                        name.value));
    }
  }

  // ---- roots ----

  void BuildRootTypes() {
    std::vector<std::pair<const ast::SchemaDefinition*, Origin>> parts;
    if (schema_definition_ != nullptr) {
      parts.emplace_back(schema_definition_, schema_origin_);
      schema_->description_ = DescriptionOf(schema_definition_->description);
    }
    parts.insert(parts.end(), schema_extensions_.begin(), schema_extensions_.end());
    const NamedType** slots[3] = {&schema_->query_type_, &schema_->mutation_type_,
                                  &schema_->subscription_type_};
    bool declared = false;
    for (auto& [node, origin] : parts) {
      uses_.push_back({node->directives, ast::DirectiveLocation::kSchema, origin});
      for (const ast::OperationTypeDefinition& op : node->operation_types) {
        declared = true;
        const NamedType** slot = slots[static_cast<int>(op.operation)];
        std::string_view word = ast::OperationTypeName(op.operation);
        if (*slot != nullptr) {
          Error(origin, op.loc.start,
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
    if (!declared) {
      schema_->query_type_ = schema_->FindType("Query");
      schema_->mutation_type_ = schema_->FindType("Mutation");
      schema_->subscription_type_ = schema_->FindType("Subscription");
    }
    const Origin& where = schema_definition_ != nullptr ? schema_origin_ : origins_.back();
    uint32_t offset = schema_definition_ != nullptr ? schema_definition_->loc.start : 0;
    if (schema_->query_type_ == nullptr) {
      Error(where, offset, "Query root type must be provided.");
    }
    static constexpr std::string_view kRootWords[3] = {"Query", "Mutation", "Subscription"};
    for (int i = 0; i < 3; ++i) {
      const NamedType* root = *slots[i];
      if (root != nullptr && root->kind() != TypeKind::kObject) {
        Error(OriginOf(*root), root->ast_nodes_.front()->name.start,
              fmt::format("{} root type must be Object type{}, it cannot be {}.", kRootWords[i],
                          i == 0 ? "" : " if provided", root->name()));
      }
    }
  }

  void AttachMetaFields() {
    const auto* meta = static_cast<const ast::ObjectTypeDefinition*>(meta_doc_->definitions()[0]);
    Origin origin{meta_doc_.get(), true};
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
      schema_->schema_field_ = query->FindField("__schema");
      schema_->type_field_ = query->FindField("__type");
    } else {
      schema_->schema_field_owned_ = std::make_unique<Field>(fields[0]);
      schema_->type_field_owned_ = std::make_unique<Field>(fields[1]);
      schema_->schema_field_ = schema_->schema_field_owned_.get();
      schema_->type_field_ = schema_->type_field_owned_.get();
    }
  }

  // ---- pass 3: rules that need the whole schema ----

  const Origin& OriginOf(const NamedType& type) { return type_origin_.at(&type); }

  void CheckTypes() {
    for (const NamedType* type : schema_->types_) {
      if (type->builtin_) continue;
      const Origin& origin = OriginOf(*type);
      uint32_t at = type->ast_nodes_.empty() ? 0 : type->ast_nodes_.front()->name.start;
      if (!type->ast_nodes_.empty()) CheckReservedName(type->ast_nodes_.front()->name, origin);
      switch (type->kind_) {
        case TypeKind::kObject:
        case TypeKind::kInterface: {
          bool own_fields = std::any_of(type->fields_.begin(), type->fields_.end(),
                                        [](const Field& f) { return !f.meta; });
          if (!own_fields) {
            Error(origin, at, fmt::format("Type {} must define one or more fields.", type->name_));
          }
          CheckImplementations(*type, origin, at);
          break;
        }
        case TypeKind::kUnion:
          if (type->possible_types_.empty() && !HasMemberNodes(*type)) {
            Error(origin, at,
                  fmt::format("Union type {} must define one or more member types.", type->name_));
          }
          break;
        case TypeKind::kEnum:
          if (type->enum_values_.empty()) {
            Error(origin, at,
                  fmt::format("Enum type {} must define one or more values.", type->name_));
          }
          break;
        case TypeKind::kInputObject:
          if (type->input_fields_.empty()) {
            Error(origin, at,
                  fmt::format("Input Object type {} must define one or more fields.", type->name_));
          }
          CheckInputCycles(*type, origin, at);
          break;
        default:
          break;
      }
    }
  }

  static bool HasMemberNodes(const NamedType& type) {
    for (const ast::TypeDefinition* node : type.ast_nodes_) {
      if (!static_cast<const ast::UnionTypeDefinition*>(node)->types.empty()) return true;
    }
    return false;
  }

  void CheckImplementations(const NamedType& type, const Origin& origin, uint32_t at) {
    for (const NamedType* iface : type.interfaces_) {
      // Transitive interfaces must be listed too.
      for (const NamedType* transitive : iface->interfaces_) {
        if (std::find(type.interfaces_.begin(), type.interfaces_.end(), transitive) ==
            type.interfaces_.end()) {
          Error(origin, at,
                transitive == &type
                    ? fmt::format("Type {} cannot implement {} because it would create a "
                                  "circular reference.",
                                  type.name_, iface->name())
                    : fmt::format("Type {} must implement {} because it is implemented by {}.",
                                  type.name_, transitive->name(), iface->name()));
        }
      }
      for (const Field& iface_field : iface->fields_) {
        const Field* field = type.FindField(iface_field.name);
        if (field == nullptr) {
          Error(origin, at,
                fmt::format("Interface field {}.{} expected but {} does not provide it.",
                            iface->name(), iface_field.name, type.name_));
          continue;
        }
        if (field->type != nullptr && iface_field.type != nullptr &&
            !schema_->IsTypeSubTypeOf(*field->type, *iface_field.type)) {
          Error(origin, field->ast->loc.start,
                fmt::format("Interface field {}.{} expects type {} but {}.{} is type {}.",
                            iface->name(), iface_field.name, iface_field.type->ToString(),
                            type.name_, field->name, field->type->ToString()));
        }
        for (const InputValue& iface_arg : iface_field.arguments) {
          const InputValue* arg = field->FindArgument(iface_arg.name);
          if (arg == nullptr) {
            Error(origin, field->ast->loc.start,
                  fmt::format("Interface field argument {}.{}({}:) expected but {}.{} does not "
                              "provide it.",
                              iface->name(), iface_field.name, iface_arg.name, type.name_,
                              field->name));
            continue;
          }
          if (arg->type != nullptr && iface_arg.type != nullptr &&
              !SameType(*arg->type, *iface_arg.type)) {
            Error(origin, arg->ast->loc.start,
                  fmt::format("Interface field argument {}.{}({}:) expects type {} but {}.{}({}:) "
                              "is type {}.",
                              iface->name(), iface_field.name, iface_arg.name,
                              iface_arg.type->ToString(), type.name_, field->name, arg->name,
                              arg->type->ToString()));
          }
        }
        for (const InputValue& arg : field->arguments) {
          if (iface_field.FindArgument(arg.name) == nullptr && arg.type != nullptr &&
              arg.type->IsNonNull() && arg.default_value == nullptr) {
            Error(origin, arg.ast->loc.start,
                  fmt::format("Object field {}.{} includes required argument {} that is missing "
                              "from the Interface field {}.{}.",
                              type.name_, field->name, arg.name, iface->name(), iface_field.name));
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
    std::vector<Frame> stack{{&start, 0}};
    cycle_checked_.insert(&start);
    chain_.push_back(&start);
    std::unordered_map<const NamedType*, size_t> chain_index{{&start, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& fields = frame.type->input_fields_;
      if (frame.next_field == fields.size()) {
        chain_index.erase(frame.type);
        stack.pop_back();
        chain_.pop_back();
        if (!path_.empty()) path_.pop_back();
        continue;
      }
      const InputValue& field = fields[frame.next_field++];
      if (field.type == nullptr || !field.type->IsNonNull() || field.type->of_type->IsList() ||
          field.type->named->kind() != TypeKind::kInputObject) {
        continue;
      }
      const NamedType& next = *field.type->named;
      auto on_chain = chain_index.find(&next);
      if (on_chain != chain_index.end()) {
        std::string joined;
        for (size_t i = on_chain->second; i < path_.size(); ++i) {
          joined += path_[i];
          joined += '.';
        }
        joined += field.name;
        Error(origin, at,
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
  void CheckDirectiveUses() {
    for (const DirectiveUse& use : uses_) {
      std::unordered_set<std::string_view> seen;
      for (const ast::Directive& d : use.directives) {
        const DirectiveDefinition* def = schema_->FindDirective(d.name.value);
        if (def == nullptr) {
          Error(use.origin, d.loc.start, fmt::format("Unknown directive \"@{}\".", d.name.value));
          continue;
        }
        if (!def->HasLocation(use.location)) {
          Error(use.origin, d.loc.start,
                fmt::format("Directive \"@{}\" may not be used on {}.", d.name.value,
                            ast::DirectiveLocationName(use.location)));
        }
        if (!def->repeatable && !seen.insert(d.name.value).second) {
          Error(use.origin, d.loc.start,
                fmt::format("The directive \"@{}\" can only be used once at this location.",
                            d.name.value));
        }
        std::unordered_set<std::string_view> given;
        for (const ast::Argument& arg : d.arguments) {
          if (!given.insert(arg.name.value).second) {
            Error(use.origin, arg.loc.start,
                  fmt::format("There can be only one argument named \"{}\".", arg.name.value));
            continue;
          }
          const InputValue* arg_def = def->FindArgument(arg.name.value);
          if (arg_def == nullptr) {
            Error(use.origin, arg.loc.start,
                  fmt::format("Unknown argument \"{}\" on directive \"@{}\".", arg.name.value,
                              d.name.value));
            continue;
          }
          CheckStringArgument(use.origin, *arg_def, arg);
        }
        for (const InputValue& arg_def : def->arguments) {
          if (arg_def.type != nullptr && arg_def.type->IsNonNull() &&
              arg_def.default_value == nullptr && !given.contains(arg_def.name)) {
            Error(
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
    if (def.type->Nullable().IsList()) return;
    if (arg.value->kind == ast::Kind::kStringValue) return;
    if (arg.value->kind == ast::Kind::kNullValue && !def.type->IsNonNull()) return;
    Error(origin, arg.value->loc.start,
          fmt::format("Expected value of type \"{}\", found {}.", def.type->ToString(),
                      PrintValue(*arg.value)));
  }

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

  struct DirectiveSlot {
    const ast::DirectiveDefinition* def;
    Origin origin;
  };
  struct DirectiveUse {
    ast::List<ast::Directive> directives;
    ast::DirectiveLocation location;
    Origin origin;
  };

  std::unique_ptr<Schema> schema_;
  std::vector<SchemaError> errors_;
  std::vector<std::pair<size_t, uint32_t>> error_keys_;  // (source index, offset) per error
  std::vector<Origin> origins_;
  ast::DocumentPtr meta_doc_;
  const ast::SchemaDefinition* schema_definition_ = nullptr;
  Origin schema_origin_;
  std::vector<std::pair<const ast::SchemaDefinition*, Origin>> schema_extensions_;
  std::unordered_map<std::string_view, TypeDefs> type_defs_;
  std::vector<std::string_view> type_order_;
  std::unordered_map<std::string_view, DirectiveSlot> directive_defs_;
  std::vector<std::string_view> directive_order_;
  std::unordered_map<const NamedType*, Origin> type_origin_;
  std::unordered_map<const NamedType*, std::vector<const NamedType*>> implementing_interfaces_;
  std::unordered_set<const NamedType*> cycle_checked_;
  std::vector<const NamedType*> chain_;
  std::vector<std::string_view> path_;
  std::vector<DirectiveUse> uses_;
};

std::expected<SchemaPtr, std::vector<SchemaError>> LoadSchema(
    std::span<const SchemaSource> sources) {
  return SchemaBuilder().Build(sources);
}

}  // namespace graphql::schema
