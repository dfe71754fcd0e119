// The executable grammar (internal to the parser; included by parser.cpp only):
// operations, variable definitions, selection sets, fields and fragments. These are what
// every request holds, so this part works on ParserCore's token stream directly and keeps
// the tokens of a run of leaf fields in registers (ParseFields).
#ifndef GRAPHQL_LANGUAGE_EXECUTABLE_PARSER_H_
#define GRAPHQL_LANGUAGE_EXECUTABLE_PARSER_H_

#include <cstdint>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/parser_core.h"

namespace graphql::ast::parser_internal {

// The parse methods share one cursor: tok_ is the token not yet consumed and prev_end_ the end of
// the last one consumed. A node's range is therefore its first token's start, saved on entry, and
// prev_end_ read once its last part has been parsed.
class ExecutableParser : public ParserCore {
 public:
  using ParserCore::ParserCore;

  // A document that opens with `{` is a query without a name, variables or directives, so only the
  // selection set is read. Otherwise the calls must keep the order of the grammar, because each
  // one consumes its part from the same token stream.
  const OperationDefinition* ParseOperationDefinition() {
    auto* op = Start<OperationDefinition>(Kind::kOperationDefinition);
    if (Peek(TokenKind::kBraceL)) {
      op->operation = OperationType::kQuery;
      op->shorthand = true;
      op->selection_set = ParseSelectionSet();
      return Finish(op);
    }
    op->operation = ParseOperationType();
    if (Peek(TokenKind::kName)) op->name = ParseNameInline();
    op->variable_definitions = ParseVariableDefinitions();
    op->directives = ParseDirectives(false);
    op->selection_set = ParseSelectionSet();
    return Finish(op);
  }

  // Without `(` the list is empty. With it the do-while parses a definition before it looks for
  // `)`, so `()` reaches ParseVariable instead of giving an empty list.
  List<VariableDefinition> ParseVariableDefinitions() {
    if (!Optional(TokenKind::kParenL)) return {};
    size_t mark = var_defs_.Mark();
    do {
      const uint32_t start = tok_.start;
      const Variable* variable = ParseVariable();
      ExpectInline(TokenKind::kColon);
      const Type* type = ParseTypeReferenceInline();
      const Value* default_value = nullptr;
      if (Optional(TokenKind::kEquals)) default_value = ParseValue(true);
      List<Directive> directives = ParseDirectives(true);
      // prev_end_ is read after the directives, so the range covers the default value and the
      // directives too.
      var_defs_.Push(VariableDefinition{{Kind::kVariableDefinition, {start, prev_end_}},
                                        variable,
                                        type,
                                        default_value,
                                        directives});
    } while (!OptionalInline(TokenKind::kParenR));
    return var_defs_.Finish(mark, arena_);
  }

  // Gives a kind a bit of its own, so that one AND tests for several kinds at once. The kind's
  // value must stay below 32, the width of the shifted unsigned.
  static constexpr uint32_t Bit(TokenKind kind) { return 1u << static_cast<unsigned>(kind); }

  // Recurses through ParseFieldRest and ParseFragment, with EnterNesting and LeaveNesting
  // bracketing each level. The closing brace is looked for only after a selection, so an empty
  // `{}` ends up in ExpectFailed.
  const SelectionSet* ParseSelectionSet() {
    EnterNesting();
    const uint32_t start = tok_.start;
    if (tok_.kind != TokenKind::kBraceL) [[unlikely]]
      ExpectFailed(TokenKind::kBraceL);
    AdvanceInline();
    // Nested sets share selections_. An inner set finishes its own run before the field or
    // fragment that holds it is pushed, so the runs never interleave.
    size_t mark = selections_.Mark();
    for (;;) {
      if (tok_.kind == TokenKind::kName) [[likely]] {
        ParseFields();
      } else if (tok_.kind == TokenKind::kSpread) {
        selections_.Push(ParseFragment());
      } else {
        ExpectFailed(TokenKind::kName);
      }
      if (tok_.kind == TokenKind::kBraceR) break;
    }
    // Consuming `}` first moves prev_end_ past it, which the node's range below relies on.
    AdvanceInline();
    List<const Selection*> selections = selections_.Finish(mark, arena_);
    LeaveNesting();
    return arena_.Make<SelectionSet>(
        SelectionSet{{Kind::kSelectionSet, {start, prev_end_}}, selections});
  }

  // At a name: the field it starts and the leaf fields right after it. A leaf field
  // followed by another field is the usual case, which goes round the inner loop with
  // the tokens in registers; anything else leaves it through tok_.
  [[gnu::always_inline]] void ParseFields() {
    uint32_t start = tok_.start;
    uint32_t end = tok_.end;
    for (;;) {
      const Scanned next = Scan(end);
      // Most fields are leaves: one test tells them from fields with anything more.
      constexpr uint32_t kMore = Bit(TokenKind::kColon) | Bit(TokenKind::kParenL) |
                                 Bit(TokenKind::kAt) | Bit(TokenKind::kBraceL);
      // A used-up tokens_left_ also takes this way out, so that the token goes through Count() and
      // not through the plain decrement below.
      if (tokens_left_ <= 0 || (Bit(next.kind) & kMore) != 0) [[unlikely]] {
        tok_.kind = next.kind;
        tok_.start = next.start;
        tok_.end = next.end;
        prev_end_ = end;
        Count();
        selections_.Push(ParseFieldRest(start, end));
        return;
      }
      --tokens_left_;
      // In `{ a b }`, `a` is pushed once `b` has been scanned, and start and end then move on to
      // `b`. After `b` the scan gives `}`, which ends the run.
      selections_.Push(arena_.Make<Field>(Field{{{Kind::kField, {start, end}}},
                                                {},
                                                {{text_ + start, end - start}, start},
                                                {},
                                                {},
                                                nullptr}));
      if (next.kind != TokenKind::kName) {
        // tok_ and prev_end_ were left behind while the loop ran on locals. They must be brought
        // up to date here, because ParseSelectionSet decides from tok_.kind whether to stop.
        tok_.kind = next.kind;
        tok_.start = next.start;
        tok_.end = next.end;
        prev_end_ = end;
        return;
      }
      start = next.start;
      end = next.end;
    }
  }

  // The field whose name or alias ends at `end` (tok_ is the token after it).
  [[gnu::always_inline]] const Selection* ParseFieldRest(uint32_t start, uint32_t end) {
    Name alias;
    Name name{{text_ + start, end - start}, start};
    // For `a: b`, `a` is first taken as the name, then becomes the alias when the colon shows up.
    // start stays at `a`, so the field's range includes its alias.
    if (tok_.kind == TokenKind::kColon) {
      Advance();
      alias = name;
      name = ParseName();
    }
    List<Argument> arguments = ParseArguments(false);
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set =
        tok_.kind == TokenKind::kBraceL ? ParseSelectionSet() : nullptr;
    return arena_.Make<Field>(Field{
        {{Kind::kField, {start, prev_end_}}}, alias, name, arguments, directives, selection_set});
  }

  // At `...`.
  const Selection* ParseFragment() {
    const uint32_t start = tok_.start;
    AdvanceInline();
    const NamedType* type_condition = nullptr;
    // A name other than `on` makes this a spread, as in `...Parts`. `... on User {` is an inline
    // fragment with a type condition; with no name at all, as in `... {` or `... @include(if: $x)
    // {`, the condition stays null.
    if (tok_.kind == TokenKind::kName) {
      if (!IsWord(TokenText(), "on")) {
        Name name = ParseNameInline();
        List<Directive> directives = ParseDirectives(false);
        return arena_.Make<FragmentSpread>(
            FragmentSpread{{{Kind::kFragmentSpread, {start, prev_end_}}}, name, directives});
      }
      AdvanceInline();
      type_condition = ParseNamedType();
    }
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set = ParseSelectionSet();
    return arena_.Make<InlineFragment>(InlineFragment{
        {{Kind::kInlineFragment, {start, prev_end_}}}, type_condition, directives, selection_set});
  }

  // At `fragment`.
  const FragmentDefinition* ParseFragmentDefinition() {
    const uint32_t start = tok_.start;
    AdvanceInline();
    Name name = ParseFragmentName();
    ExpectKeyword("on");
    const NamedType* type_condition = ParseNamedType();
    List<Directive> directives = ParseDirectives(false);
    const SelectionSet* selection_set = ParseSelectionSet();
    return arena_.Make<FragmentDefinition>(
        FragmentDefinition{{{Kind::kFragmentDefinition, {start, prev_end_}}},
                           name,
                           type_condition,
                           directives,
                           selection_set});
  }

  // A fragment called `on` could never be spread, since ParseFragment reads `... on` as the start
  // of a type condition, so the name is refused here.
  Name ParseFragmentName() {
    if (PeekKeyword("on")) Unexpected();
    return ParseName();
  }
};

}  // namespace graphql::ast::parser_internal

#endif  // GRAPHQL_LANGUAGE_EXECUTABLE_PARSER_H_
