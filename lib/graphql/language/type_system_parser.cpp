#include "lib/graphql/language/type_system_parser.h"

#include <fmt/format.h>

#include <vector>

namespace graphql::ast::parser_internal {
namespace {

class TypeSystemParser {
 public:
  explicit TypeSystemParser(ParserCore& p) : p_(p) {}

  const Definition* ParseDefinition(Keyword keyword) {
    switch (keyword) {
      case Keyword::kSchema:
        return ParseSchemaDefinition();
      case Keyword::kScalar:
        return ParseScalarTypeDefinition();
      case Keyword::kType:
        return ParseObjectTypeDefinition(false);
      case Keyword::kInterface:
        return ParseObjectTypeDefinition(true);
      case Keyword::kUnion:
        return ParseUnionTypeDefinition();
      case Keyword::kEnum:
        return ParseEnumTypeDefinition();
      case Keyword::kInput:
        return ParseInputObjectTypeDefinition();
      case Keyword::kDirective:
        return ParseDirectiveDefinition();
      default:
        p_.Unexpected();  // the caller passes type-system keywords only
    }
  }

  NamedType NamedTypeValue() {
    NamedType named{};
    named.kind = Kind::kNamedType;
    named.loc.start = p_.token().start;
    named.name = p_.ParseName();
    named.loc.end = p_.prev_end();
    return named;
  }

  const StringValue* ParseDescription() {
    if (p_.Peek(TokenKind::kString) || p_.Peek(TokenKind::kBlockString))
      return p_.ParseStringLiteral();
    return nullptr;
  }

  const Definition* ParseSchemaDefinition() {
    auto* schema = p_.Start<SchemaDefinition>(Kind::kSchemaDefinition);
    schema->description = ParseDescription();
    p_.ExpectKeyword("schema");
    schema->directives = p_.ParseDirectives(true);
    p_.Expect(TokenKind::kBraceL);
    schema->operation_types = ParseOperationTypeDefinitions();
    return p_.Finish(schema);
  }

  // After the opening brace, up to and including the closing one; at least one.
  List<OperationTypeDefinition> ParseOperationTypeDefinitions() {
    std::vector<OperationTypeDefinition> items;
    do {
      OperationTypeDefinition def{};
      def.kind = Kind::kOperationTypeDefinition;
      def.loc.start = p_.token().start;
      def.operation = p_.ParseOperationType();
      p_.Expect(TokenKind::kColon);
      def.type = p_.ParseNamedType();
      def.loc.end = p_.prev_end();
      items.push_back(def);
    } while (!p_.Optional(TokenKind::kBraceR));
    return p_.arena().CopySpan(items);
  }

  const Definition* ParseScalarTypeDefinition() {
    auto* scalar = p_.Start<ScalarTypeDefinition>(Kind::kScalarTypeDefinition);
    scalar->description = ParseDescription();
    p_.ExpectKeyword("scalar");
    scalar->name = p_.ParseName();
    scalar->directives = p_.ParseDirectives(true);
    return p_.Finish(scalar);
  }

  List<NamedType> ParseImplementsInterfaces() {
    if (!p_.OptionalKeyword("implements")) return {};
    std::vector<NamedType> items;
    p_.Optional(TokenKind::kAmp);
    do {
      items.push_back(NamedTypeValue());
    } while (p_.Optional(TokenKind::kAmp));
    return p_.arena().CopySpan(items);
  }

  List<FieldDefinition> ParseFieldsDefinition() {
    if (!p_.Optional(TokenKind::kBraceL)) return {};
    std::vector<FieldDefinition> items;
    do {
      FieldDefinition field{};
      field.kind = Kind::kFieldDefinition;
      field.loc.start = p_.token().start;
      field.description = ParseDescription();
      field.name = p_.ParseName();
      field.arguments = ParseArgumentDefinitions();
      p_.Expect(TokenKind::kColon);
      field.type = p_.ParseTypeReference();
      field.directives = p_.ParseDirectives(true);
      field.loc.end = p_.prev_end();
      items.push_back(field);
    } while (!p_.Optional(TokenKind::kBraceR));
    return p_.arena().CopySpan(items);
  }

  List<InputValueDefinition> ParseArgumentDefinitions() {
    if (!p_.Optional(TokenKind::kParenL)) return {};
    return ParseInputValueDefinitions(TokenKind::kParenR);
  }

  // Up to and including `close`; at least one.
  List<InputValueDefinition> ParseInputValueDefinitions(TokenKind close) {
    std::vector<InputValueDefinition> items;
    do {
      InputValueDefinition def{};
      def.kind = Kind::kInputValueDefinition;
      def.loc.start = p_.token().start;
      def.description = ParseDescription();
      def.name = p_.ParseName();
      p_.Expect(TokenKind::kColon);
      def.type = p_.ParseTypeReference();
      if (p_.Optional(TokenKind::kEquals)) def.default_value = p_.ParseValue(true);
      def.directives = p_.ParseDirectives(true);
      def.loc.end = p_.prev_end();
      items.push_back(def);
    } while (!p_.Optional(close));
    return p_.arena().CopySpan(items);
  }

  // `type` and `interface` share a shape.
  const Definition* ParseObjectTypeDefinition(bool is_interface) {
    if (is_interface) {
      auto* def = p_.Start<InterfaceTypeDefinition>(Kind::kInterfaceTypeDefinition);
      def->description = ParseDescription();
      p_.ExpectKeyword("interface");
      def->name = p_.ParseName();
      def->interfaces = ParseImplementsInterfaces();
      def->directives = p_.ParseDirectives(true);
      def->fields = ParseFieldsDefinition();
      return p_.Finish(def);
    }
    auto* def = p_.Start<ObjectTypeDefinition>(Kind::kObjectTypeDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("type");
    def->name = p_.ParseName();
    def->interfaces = ParseImplementsInterfaces();
    def->directives = p_.ParseDirectives(true);
    def->fields = ParseFieldsDefinition();
    return p_.Finish(def);
  }

  List<NamedType> ParseUnionMemberTypes() {
    if (!p_.Optional(TokenKind::kEquals)) return {};
    std::vector<NamedType> items;
    p_.Optional(TokenKind::kPipe);
    do {
      items.push_back(NamedTypeValue());
    } while (p_.Optional(TokenKind::kPipe));
    return p_.arena().CopySpan(items);
  }

  const Definition* ParseUnionTypeDefinition() {
    auto* def = p_.Start<UnionTypeDefinition>(Kind::kUnionTypeDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("union");
    def->name = p_.ParseName();
    def->directives = p_.ParseDirectives(true);
    def->types = ParseUnionMemberTypes();
    return p_.Finish(def);
  }

  List<EnumValueDefinition> ParseEnumValuesDefinition() {
    if (!p_.Optional(TokenKind::kBraceL)) return {};
    std::vector<EnumValueDefinition> items;
    do {
      EnumValueDefinition def{};
      def.kind = Kind::kEnumValueDefinition;
      def.loc.start = p_.token().start;
      def.description = ParseDescription();
      if (p_.PeekKeyword("true") || p_.PeekKeyword("false") || p_.PeekKeyword("null")) {
        p_.FailAt(p_.token().start,
                  fmt::format("{} is reserved and cannot be used for an enum value.",
                              p_.Describe(p_.token())));
      }
      def.name = p_.ParseName();
      def.directives = p_.ParseDirectives(true);
      def.loc.end = p_.prev_end();
      items.push_back(def);
    } while (!p_.Optional(TokenKind::kBraceR));
    return p_.arena().CopySpan(items);
  }

  const Definition* ParseEnumTypeDefinition() {
    auto* def = p_.Start<EnumTypeDefinition>(Kind::kEnumTypeDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("enum");
    def->name = p_.ParseName();
    def->directives = p_.ParseDirectives(true);
    def->values = ParseEnumValuesDefinition();
    return p_.Finish(def);
  }

  List<InputValueDefinition> ParseInputFieldsDefinition() {
    if (!p_.Optional(TokenKind::kBraceL)) return {};
    return ParseInputValueDefinitions(TokenKind::kBraceR);
  }

  const Definition* ParseInputObjectTypeDefinition() {
    auto* def = p_.Start<InputObjectTypeDefinition>(Kind::kInputObjectTypeDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("input");
    def->name = p_.ParseName();
    def->directives = p_.ParseDirectives(true);
    def->fields = ParseInputFieldsDefinition();
    return p_.Finish(def);
  }

  const Definition* ParseDirectiveDefinition() {
    auto* def = p_.Start<DirectiveDefinition>(Kind::kDirectiveDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("directive");
    p_.Expect(TokenKind::kAt);
    def->name = p_.ParseName();
    def->arguments = ParseArgumentDefinitions();
    def->repeatable = p_.OptionalKeyword("repeatable");
    p_.ExpectKeyword("on");
    std::vector<DirectiveLocationNode> locations;
    p_.Optional(TokenKind::kPipe);
    do {
      const Token start = p_.token();
      Name name = p_.ParseName();
      DirectiveLocation location;
      if (!ParseDirectiveLocation(name.value, &location)) p_.Unexpected(start);
      locations.push_back({name, location});
    } while (p_.Optional(TokenKind::kPipe));
    def->locations = p_.arena().CopySpan(locations);
    return p_.Finish(def);
  }

  const Definition* ParseTypeSystemExtension() {
    const Token keyword = p_.Lookahead();
    if (keyword.kind == TokenKind::kName) {
      std::string_view w = p_.ValueOf(keyword);
      uint32_t start = p_.token().start;
      if (p_.IsWord(w, "schema")) {
        p_.Advance();
        p_.Advance();
        auto* ext = p_.arena().New<SchemaDefinition>();
        ext->kind = Kind::kSchemaExtension;
        ext->loc.start = start;
        ext->directives = p_.ParseDirectives(true);
        if (p_.Optional(TokenKind::kBraceL)) ext->operation_types = ParseOperationTypeDefinitions();
        if (ext->directives.empty() && ext->operation_types.empty()) p_.Unexpected();
        return p_.Finish(ext);
      }
      if (p_.IsWord(w, "scalar")) {
        p_.Advance();
        p_.Advance();
        auto* ext = NewExtension<ScalarTypeDefinition>(Kind::kScalarTypeExtension, start);
        if (ext->directives.empty()) p_.Unexpected();
        return p_.Finish(ext);
      }
      if (p_.IsWord(w, "type") || p_.IsWord(w, "interface")) {
        p_.Advance();
        p_.Advance();
        if (p_.IsWord(w, "type")) {
          auto* ext = p_.arena().New<ObjectTypeDefinition>();
          ext->kind = Kind::kObjectTypeExtension;
          ext->loc.start = start;
          ext->name = p_.ParseName();
          ext->interfaces = ParseImplementsInterfaces();
          ext->directives = p_.ParseDirectives(true);
          ext->fields = ParseFieldsDefinition();
          if (ext->interfaces.empty() && ext->directives.empty() && ext->fields.empty()) {
            p_.Unexpected();
          }
          return p_.Finish(ext);
        }
        auto* ext = p_.arena().New<InterfaceTypeDefinition>();
        ext->kind = Kind::kInterfaceTypeExtension;
        ext->loc.start = start;
        ext->name = p_.ParseName();
        ext->interfaces = ParseImplementsInterfaces();
        ext->directives = p_.ParseDirectives(true);
        ext->fields = ParseFieldsDefinition();
        if (ext->interfaces.empty() && ext->directives.empty() && ext->fields.empty()) {
          p_.Unexpected();
        }
        return p_.Finish(ext);
      }
      if (p_.IsWord(w, "union")) {
        p_.Advance();
        p_.Advance();
        auto* ext = NewExtension<UnionTypeDefinition>(Kind::kUnionTypeExtension, start);
        ext->types = ParseUnionMemberTypes();
        if (ext->directives.empty() && ext->types.empty()) p_.Unexpected();
        return p_.Finish(ext);
      }
      if (p_.IsWord(w, "enum")) {
        p_.Advance();
        p_.Advance();
        auto* ext = NewExtension<EnumTypeDefinition>(Kind::kEnumTypeExtension, start);
        ext->values = ParseEnumValuesDefinition();
        if (ext->directives.empty() && ext->values.empty()) p_.Unexpected();
        return p_.Finish(ext);
      }
      if (p_.IsWord(w, "input")) {
        p_.Advance();
        p_.Advance();
        auto* ext = NewExtension<InputObjectTypeDefinition>(Kind::kInputObjectTypeExtension, start);
        ext->fields = ParseInputFieldsDefinition();
        if (ext->directives.empty() && ext->fields.empty()) p_.Unexpected();
        return p_.Finish(ext);
      }
    }
    p_.Unexpected(keyword);
  }

  // An extension's name and directives (after `extend <keyword>`).
  template <typename T>
  T* NewExtension(Kind kind, uint32_t start) {
    auto* ext = p_.arena().New<T>();
    ext->kind = kind;
    ext->loc.start = start;
    ext->name = p_.ParseName();
    ext->directives = p_.ParseDirectives(true);
    return ext;
  }

 private:
  ParserCore& p_;
};

}  // namespace

const Definition* ParseTypeSystemDefinition(ParserCore& p, Keyword keyword) {
  return TypeSystemParser(p).ParseDefinition(keyword);
}

const Definition* ParseTypeSystemExtension(ParserCore& p) {
  return TypeSystemParser(p).ParseTypeSystemExtension();
}

}  // namespace graphql::ast::parser_internal
