/*
 * Recursive-descent parsing of GraphQL type-system definitions and their `extend` forms into AST
 * nodes. Both entry points wrap the caller's ParserCore in a short-lived TypeSystemParser, which
 * picks a node type from the keyword, starts the node, reads its parts in grammar order and
 * finishes it. Definitions and extensions of a type share the code for everything after the
 * keyword. Lists are gathered in a vector and then copied into the core's arena. The token
 * position lives in the core, so each method must be entered at the token it expects.
 */
#include "lib/graphql/language/type_system_parser.h"

#include <fmt/format.h>

#include <vector>

namespace graphql::ast::parser_internal {
namespace {

// Holds nothing but a reference to the core, so an instance can be made for one call and dropped;
// the core must outlive it.
class TypeSystemParser {
 public:
  explicit TypeSystemParser(ParserCore& p) : p_(p) {}

  // `keyword` only selects the branch and is not consumed. The branch reads the description and
  // then expects the keyword itself, so the current token must still be the description, or the
  // keyword when there is none.
  const Definition* ParseDefinition(Keyword keyword) {
    switch (keyword) {
      case Keyword::kSchema:
        return ParseSchemaDefinition();
      case Keyword::kScalar:
        return ParseTypeDefinition<ScalarTypeDefinition>(Kind::kScalarTypeDefinition, "scalar");
      case Keyword::kType:
        return ParseTypeDefinition<ObjectTypeDefinition>(Kind::kObjectTypeDefinition, "type");
      case Keyword::kInterface:
        return ParseTypeDefinition<InterfaceTypeDefinition>(Kind::kInterfaceTypeDefinition,
                                                            "interface");
      case Keyword::kUnion:
        return ParseTypeDefinition<UnionTypeDefinition>(Kind::kUnionTypeDefinition, "union");
      case Keyword::kEnum:
        return ParseTypeDefinition<EnumTypeDefinition>(Kind::kEnumTypeDefinition, "enum");
      case Keyword::kInput:
        return ParseTypeDefinition<InputObjectTypeDefinition>(Kind::kInputObjectTypeDefinition,
                                                              "input");
      case Keyword::kDirective:
        return ParseDirectiveDefinition();
      default:
        // No return follows, so this relies on Unexpected not coming back; the same holds at the
        // end of ParseTypeSystemExtension.
        p_.Unexpected();  // the caller passes type-system keywords only
    }
  }

  // Entered with `extend` as the current token. The word after it is only looked at, so
  // StartExtension can still begin the node at `extend`. Extensions reuse the definition structs
  // under a different kind, and no description is read for them.
  const Definition* ParseTypeSystemExtension() {
    const Token keyword = p_.Lookahead();
    if (keyword.kind == TokenKind::kName) {
      const std::string_view w = p_.ValueOf(keyword);
      if (p_.IsWord(w, "schema")) return ParseSchemaExtension();
      if (p_.IsWord(w, "scalar")) {
        return ParseTypeExtension<ScalarTypeDefinition>(Kind::kScalarTypeExtension);
      }
      if (p_.IsWord(w, "type")) {
        return ParseTypeExtension<ObjectTypeDefinition>(Kind::kObjectTypeExtension);
      }
      if (p_.IsWord(w, "interface")) {
        return ParseTypeExtension<InterfaceTypeDefinition>(Kind::kInterfaceTypeExtension);
      }
      if (p_.IsWord(w, "union")) {
        return ParseTypeExtension<UnionTypeDefinition>(Kind::kUnionTypeExtension);
      }
      if (p_.IsWord(w, "enum")) {
        return ParseTypeExtension<EnumTypeDefinition>(Kind::kEnumTypeExtension);
      }
      if (p_.IsWord(w, "input")) {
        return ParseTypeExtension<InputObjectTypeDefinition>(Kind::kInputObjectTypeExtension);
      }
    }
    // Reached for a token that is not a name and for names with no match, `directive` among them.
    // Passing `keyword` puts the error on the word after `extend`.
    p_.Unexpected(keyword);
  }

 private:
  // ---- lists ----

  // Items up to and including `close` (the opening token is read), at least one. Each item
  // starts at its first token and ends at its last; `parse` reads what lies between.
  template <typename T, typename ParseItem>
  List<T> ParseBlock(Kind kind, TokenKind close, ParseItem parse) {
    // The number of items is unknown until `close` is met, so they collect here and go to the
    // arena in one piece; the returned list doesn't refer to this vector.
    std::vector<T> items;
    // The body runs before `close` is tested, so `{}` is no empty list: the item parser is run on
    // the `}`.
    do {
      // Value-initialised, so parts the item doesn't have, such as a default value, start out
      // empty.
      T item{};
      item.kind = kind;
      item.loc.start = p_.token().start;
      parse(item);
      // Read after `parse`, when the last token consumed is the item's own last one and `close` is
      // still unread.
      item.loc.end = p_.prev_end();
      items.push_back(item);
    } while (!p_.Optional(close));
    return p_.arena().CopySpan(items);
  }

  // Items separated by `separator`, which may also stand before the first; at least one.
  template <typename T, typename ParseItem>
  List<T> ParseSeparated(TokenKind separator, ParseItem parse) {
    std::vector<T> items;
    // The result is ignored because a leading separator is optional: `| A | B` and `A | B` both
    // give two items. A trailing one is not allowed for, since after each separator another item
    // is parsed.
    p_.Optional(separator);
    do {
      items.push_back(parse());
    } while (p_.Optional(separator));
    return p_.arena().CopySpan(items);
  }

  // Builds the node by value, so ParseSeparated can store the names side by side in a list.
  NamedType NamedTypeValue() {
    NamedType named{};
    named.kind = Kind::kNamedType;
    named.loc.start = p_.token().start;
    named.name = p_.ParseName();
    named.loc.end = p_.prev_end();
    return named;
  }

  List<NamedType> ParseNamedTypes(TokenKind separator) {
    return ParseSeparated<NamedType>(separator, [&] { return NamedTypeValue(); });
  }

  // Gives null, and consumes nothing, when the current token is not a string. Callers run it
  // before reading a keyword or name, as a description comes first.
  const StringValue* ParseDescription() {
    if (p_.Peek(TokenKind::kString) || p_.Peek(TokenKind::kBlockString))
      return p_.ParseStringLiteral();
    return nullptr;
  }

  // ---- schema ----

  const Definition* ParseSchemaDefinition() {
    auto* schema = p_.Start<SchemaDefinition>(Kind::kSchemaDefinition);
    schema->description = ParseDescription();
    p_.ExpectKeyword("schema");
    schema->directives = p_.ParseDirectives(true);
    // The braces are required here, while a schema extension may leave them out and carry
    // directives only.
    p_.Expect(TokenKind::kBraceL);
    schema->operation_types = ParseOperationTypeDefinitions();
    return p_.Finish(schema);
  }

  const Definition* ParseSchemaExtension() {
    auto* ext = StartExtension<SchemaDefinition>(Kind::kSchemaExtension);
    ext->directives = p_.ParseDirectives(true);
    if (p_.Optional(TokenKind::kBraceL)) ext->operation_types = ParseOperationTypeDefinitions();
    // `extend schema` by itself adds nothing and is rejected. A brace block that parsed holds at
    // least one entry, so an empty list means there was no block.
    if (ext->directives.empty() && ext->operation_types.empty()) p_.Unexpected();
    return p_.Finish(ext);
  }

  // After the opening brace, up to and including the closing one; at least one.
  List<OperationTypeDefinition> ParseOperationTypeDefinitions() {
    return ParseBlock<OperationTypeDefinition>(Kind::kOperationTypeDefinition, TokenKind::kBraceR,
                                               [&](OperationTypeDefinition& def) {
                                                 // One entry reads as `query: Query`: operation,
                                                 // colon, type name.
                                                 def.operation = p_.ParseOperationType();
                                                 p_.Expect(TokenKind::kColon);
                                                 def.type = p_.ParseNamedType();
                                               });
  }

  // ---- types ----

  // A type definition: its description, its keyword, then the parts it shares with its
  // extensions.
  template <typename T, size_t N>
  const Definition* ParseTypeDefinition(Kind kind, const char (&keyword)[N]) {
    // Started before the description is read, so the node's range covers the description as well.
    auto* def = p_.Start<T>(kind);
    def->description = ParseDescription();
    p_.ExpectKeyword(keyword);
    // The overload is chosen by `T` at compile time. The result is dropped because a definition
    // may have just a name: `type A` is accepted, `extend type A` is not.
    ParseTypeParts(*def);
    return p_.Finish(def);
  }

  // At `extend`: the extension starts there; `extend` and the keyword after it are read.
  template <typename T>
  T* StartExtension(Kind kind) {
    auto* ext = p_.Start<T>(kind);
    // Neither token is checked here; ParseTypeSystemExtension has already matched the second one.
    p_.Advance();
    p_.Advance();
    return ext;
  }

  // A type extension: the parts of its type's definition after the keyword, with at least
  // one of them after the name.
  template <typename T>
  const Definition* ParseTypeExtension(Kind kind) {
    auto* ext = StartExtension<T>(kind);
    // `extend type A @d` passes, as the directive counts as a part; with only the name the error
    // falls on the token that follows it.
    if (!ParseTypeParts(*ext)) p_.Unexpected();
    return p_.Finish(ext);
  }

  // The parts a type's definition and its extensions share, after the keyword: the name,
  // then in the grammar's order the directives and the type's own parts. Whether any part
  // after the name is there.
  bool ParseTypeParts(ScalarTypeDefinition& t) {
    t.name = p_.ParseName();
    t.directives = p_.ParseDirectives(true);
    return !t.directives.empty();
  }
  bool ParseTypeParts(ObjectTypeDefinition& t) { return ParseFieldedTypeParts(t); }
  bool ParseTypeParts(InterfaceTypeDefinition& t) { return ParseFieldedTypeParts(t); }
  bool ParseTypeParts(UnionTypeDefinition& t) {
    t.name = p_.ParseName();
    t.directives = p_.ParseDirectives(true);
    // Without `=` the union has no members and is still valid as a definition; once `=` is read,
    // at least one member must follow.
    if (p_.Optional(TokenKind::kEquals)) t.types = ParseNamedTypes(TokenKind::kPipe);
    return !t.directives.empty() || !t.types.empty();
  }
  bool ParseTypeParts(EnumTypeDefinition& t) {
    t.name = p_.ParseName();
    t.directives = p_.ParseDirectives(true);
    if (p_.Optional(TokenKind::kBraceL)) t.values = ParseEnumValueDefinitions();
    return !t.directives.empty() || !t.values.empty();
  }
  bool ParseTypeParts(InputObjectTypeDefinition& t) {
    t.name = p_.ParseName();
    t.directives = p_.ParseDirectives(true);
    // The same reader serves arguments; here the list ends at `}` instead of `)`.
    if (p_.Optional(TokenKind::kBraceL)) t.fields = ParseInputValueDefinitions(TokenKind::kBraceR);
    return !t.directives.empty() || !t.fields.empty();
  }

  // `type` and `interface` share a shape.
  template <typename T>
  bool ParseFieldedTypeParts(T& t) {
    t.name = p_.ParseName();
    // Looked for only directly after the name. In `type A @d implements B` the directives are
    // read, and `implements` is left as the next token.
    if (p_.OptionalKeyword("implements")) t.interfaces = ParseNamedTypes(TokenKind::kAmp);
    t.directives = p_.ParseDirectives(true);
    if (p_.Optional(TokenKind::kBraceL)) t.fields = ParseFieldDefinitions();
    return !t.interfaces.empty() || !t.directives.empty() || !t.fields.empty();
  }

  // After the opening brace, up to and including the closing one; at least one.
  List<FieldDefinition> ParseFieldDefinitions() {
    return ParseBlock<FieldDefinition>(Kind::kFieldDefinition, TokenKind::kBraceR,
                                       [&](FieldDefinition& field) {
                                         // ParseBlock noted the start before this call, so a
                                         // field's range includes its description.
                                         field.description = ParseDescription();
                                         field.name = p_.ParseName();
                                         field.arguments = ParseArgumentDefinitions();
                                         p_.Expect(TokenKind::kColon);
                                         field.type = p_.ParseTypeReference();
                                         field.directives = p_.ParseDirectives(true);
                                       });
  }

  List<InputValueDefinition> ParseArgumentDefinitions() {
    // No parenthesis means no arguments and nothing consumed. Once `(` is read, at least one
    // argument is needed, so `()` is not taken as an empty list.
    if (!p_.Optional(TokenKind::kParenL)) return {};
    return ParseInputValueDefinitions(TokenKind::kParenR);
  }

  // Up to and including `close`; at least one.
  List<InputValueDefinition> ParseInputValueDefinitions(TokenKind close) {
    return ParseBlock<InputValueDefinition>(Kind::kInputValueDefinition, close,
                                            [&](InputValueDefinition& def) {
                                              def.description = ParseDescription();
                                              def.name = p_.ParseName();
                                              p_.Expect(TokenKind::kColon);
                                              def.type = p_.ParseTypeReference();
                                              // The default comes before the directives, as in `a:
                                              // Int = 1 @d`.
                                              if (p_.Optional(TokenKind::kEquals))
                                                def.default_value = p_.ParseValue(true);
                                              def.directives = p_.ParseDirectives(true);
                                            });
  }

  // After the opening brace, up to and including the closing one; at least one.
  List<EnumValueDefinition> ParseEnumValueDefinitions() {
    return ParseBlock<EnumValueDefinition>(
        Kind::kEnumValueDefinition, TokenKind::kBraceR, [&](EnumValueDefinition& def) {
          def.description = ParseDescription();
          // Tested before ParseName consumes the word, so the error sits on the word itself, and
          // after the description, so that it isn't placed on that.
          if (p_.PeekKeyword("true") || p_.PeekKeyword("false") || p_.PeekKeyword("null")) {
            p_.FailAt(p_.token().start,
                      fmt::format("{} is reserved and cannot be used for an enum value.",
                                  p_.Describe(p_.token())));
          }
          def.name = p_.ParseName();
          def.directives = p_.ParseDirectives(true);
        });
  }

  // ---- directives ----

  const Definition* ParseDirectiveDefinition() {
    auto* def = p_.Start<DirectiveDefinition>(Kind::kDirectiveDefinition);
    def->description = ParseDescription();
    p_.ExpectKeyword("directive");
    p_.Expect(TokenKind::kAt);
    def->name = p_.ParseName();
    def->arguments = ParseArgumentDefinitions();
    // Stored as a flag: true if the word stands between the arguments and `on`, and its absence is
    // no error.
    def->repeatable = p_.OptionalKeyword("repeatable");
    p_.ExpectKeyword("on");
    def->locations = ParseSeparated<DirectiveLocationNode>(TokenKind::kPipe, [&] {
      // Kept because ParseName moves on. An unknown location is a well-formed name and is only
      // found out afterwards, and the error must point back at it.
      const Token start = p_.token();
      Name name = p_.ParseName();
      // Left unset until ParseDirectiveLocation succeeds, and read only in that case.
      DirectiveLocation location;
      if (!ParseDirectiveLocation(name.value, &location)) p_.Unexpected(start);
      return DirectiveLocationNode{name, location};
    });
    return p_.Finish(def);
  }

  ParserCore& p_;
};

}  // namespace

// The temporary parser ends with this call; what was read stays in `p`, whose position is now past
// the definition.
const Definition* ParseTypeSystemDefinition(ParserCore& p, Keyword keyword) {
  return TypeSystemParser(p).ParseDefinition(keyword);
}

const Definition* ParseTypeSystemExtension(ParserCore& p) {
  return TypeSystemParser(p).ParseTypeSystemExtension();
}

}  // namespace graphql::ast::parser_internal
