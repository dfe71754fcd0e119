// The budgets of the GraphQL engine: how much one operation may make it do, whatever the
// client sends. Each is decided here once; the parser's own limits (nesting and tokens,
// see language/parser.h) bound the text before any of these apply.
//
// Checked by validation, per operation, once fragments are expanded (see
// validation/operation_limits.cpp), counting fields whether or not @skip/@include would
// leave them out; a document over one of them fails validation:
//   - kMaxSelectionDepth: fields nested in fields. Spreads and inline fragments add no
//     level (their fields join the enclosing selection set, as field collection merges
//     them), so a plain document the parser accepts never passes it, and fragments cannot
//     build deeper than such a document may be. It also bounds the executor's recursion
//     (a few frames per level), so that no document can exhaust a thread's stack.
//     "query is nested deeper than 256 levels after fragments are expanded", at the first
//     field past the limit.
//   - kMaxSelectedFields: the fields of the expanded tree, each counted once for every
//     place it ends up (aliases count, nothing merges). Bounds the work and output that
//     fragments spread several times over could multiply.
//     "query selects more than 50000 fields after fragments are expanded".
//   - kMaxResolverRootFields: root fields that call resolvers, i.e. other than
//     __typename, __schema and __type, counted per response key as field collection
//     merges them. Each may become a task of its own on the shared work pool.
//     "operation selects more than 32 root fields that call resolvers".
//
// Checked by the executor while it runs (validation cannot see list lengths); once one is
// passed the operation stops as soon as it can, "data" is null and one error without
// path is recorded:
//   - kMaxCompletedFields: field values completed (every field of every list element).
//     "the response exceeds the limit of 100000 fields".
//   - kMaxDataBytes: bytes of the "data" text.
//     "the response exceeds the limit of 1048576 bytes".
//
// The largest real requests stay far inside all of them: the full introspection query an
// IDE sends, a clock-in with a 10 MB selfie in its variables (variables are no output).
#ifndef GRAPHQL_LANGUAGE_LIMITS_H_
#define GRAPHQL_LANGUAGE_LIMITS_H_

#include <atomic>
#include <cstdint>
#include <string_view>

namespace graphql {

inline constexpr uint32_t kMaxSelectionDepth = 256;
inline constexpr uint64_t kMaxSelectedFields = 50000;
inline constexpr uint32_t kMaxResolverRootFields = 32;
inline constexpr uint64_t kMaxCompletedFields = 100000;
inline constexpr uint64_t kMaxDataBytes = uint64_t{1} << 20;

// Where the engine reports that a budget refused or stopped an operation: one line of
// text ("graphql: query refused: ..."), called on the thread that found it. The service
// sets it once at start (to its logger); unset, nothing is reported.
using LimitLogger = void (*)(std::string_view line);

namespace detail {
inline std::atomic<LimitLogger> limit_logger{nullptr};
}  // namespace detail

inline void SetLimitLogger(LimitLogger logger) {
  detail::limit_logger.store(logger, std::memory_order_release);
}

inline void LogLimit(std::string_view line) {
  if (LimitLogger logger = detail::limit_logger.load(std::memory_order_acquire)) logger(line);
}

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_LIMITS_H_
