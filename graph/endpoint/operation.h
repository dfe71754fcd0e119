// Building and running one GraphQL operation: the steps every transport shares.
//
// Building: automatic persisted queries (PersistedQueryCache), parsing through the
// ParsedQueryCache, validation, operation selection and variable coercion. Errors of the
// protocol kind (codes GRAPHQL_PARSE_FAILED and GRAPHQL_VALIDATION_FAILED) make HTTP
// replies 422; every other building error is of the user kind (status 200).
#ifndef ATT_GRAPH_ENDPOINT_OPERATION_H_
#define ATT_GRAPH_ENDPOINT_OPERATION_H_

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "graph/endpoint/request.h"
#include "graph/generated/executable_schema.h"
#include "lib/graphql/cache/lru_cache.h"
#include "lib/graphql/cache/parsed_query_cache.h"
#include "lib/graphql/execution/errors.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/execution/response.h"
#include "lib/graphql/language/ast.h"
#include "pkg/context/context.h"

namespace att::endpoint {

namespace gx = graphql::execution;

// The engine's codes (the parsed-query cache and variable coercion set them).
inline constexpr std::string_view kParseFailed = graphql::kParseFailedCode;
inline constexpr std::string_view kValidationFailed = graphql::kValidationFailedCode;
inline constexpr std::string_view kPersistedQueryNotFound = "PERSISTED_QUERY_NOT_FOUND";
// The parsed-query cache: entries, bytes in all (texts and documents), and the most one
// entry may count to be kept (see ParsedQueryCache).
inline constexpr size_t kParsedQueryCacheSize = 1000;
inline constexpr size_t kParsedQueryCacheBytes = size_t{64} << 20;
inline constexpr size_t kMaxParsedQueryEntryBytes = size_t{8} << 20;
// Automatic persisted queries: texts kept, their bytes in all (hash and text), and the
// longest text kept. A longer one is answered but not kept: a later request with the hash
// alone gets PersistedQueryNotFound, and the client sends the text again.
inline constexpr size_t kPersistedQueryCacheSize = 100;
inline constexpr size_t kPersistedQueryCacheBytes = size_t{16} << 20;
inline constexpr size_t kMaxPersistedQueryBytes = size_t{1} << 20;

// Every error that is added to a response passes through here. A GraphQL error is
// returned unchanged.
graphql::Error presentError(const void* user, graphql::Error error);

// Writes the failure's text, an empty line and a stack trace to standard error and returns
// "internal system error" in its place; the caller attaches the path. `user` is null or
// what ExecutableSchema::Exec hands the executor (a const ContextPtr*). Within an operation
// run by OperationRunner::Run one trace is written per cause (the failure's text): further
// failures of that cause are counted, and when the operation's response is complete one
// entry "N more failures like "text" in this operation" reports them.
graphql::Error recoverUnexpectedFailure(const void* user, std::exception_ptr failure);

// True when an error carries a code of the protocol kind.
bool IsProtocolError(const graphql::Error& error);
bool HasProtocolError(const std::vector<graphql::Error>& errors);

// The response for errors found before execution: every error passed through
// presentError, data null.
gx::Response WrapErrors(std::vector<graphql::Error> errors);

struct BuiltOperation {
  std::shared_ptr<const gx::OperationContext> operation;  // set on success
  std::vector<graphql::Error> errors;                     // non-empty on failure
  // Set when the operation selects only meta fields at its root and no variables were
  // sent or it declares none: its answer depends on nothing but the document and the
  // schema, so it is kept once computed (query text, a NUL, the operation name). Never
  // longer than OperationRunner::kMaxKeptAnswerKey.
  std::string answer_key;
  bool ok() const { return operation != nullptr; }
};

// Runs operations over one executor. Shared by every request; thread-safe.
class OperationRunner {
 public:
  // `schema` must outlive the runner.
  explicit OperationRunner(const generated::ExecutableSchema* schema);

  BuiltOperation Build(OperationRequest& request) const;

  // Runs a built operation in the request context `ctx` and returns its one response.
  // Unexpected failures write one stack trace per cause; once the response is complete,
  // one entry per cause that failed again counts the repeats (recoverUnexpectedFailure).
  gx::Response Run(const std::shared_ptr<const gx::OperationContext>& operation,
                   const ContextPtr& ctx) const;

  // Runs a built operation and writes its response as JSON to *body, or copies the answer
  // kept for its answer_key. Answers without errors, of at most kMaxKeptAnswer bytes, are
  // kept (kKeptAnswers of them, least recently used dropped first).
  void Answer(const BuiltOperation& built, const ContextPtr& ctx, std::string* body) const;
  static constexpr size_t kMaxKeptAnswer = 256 * 1024;
  static constexpr size_t kKeptAnswers = 32;
  // The longest answer key kept (query text and operation name).
  static constexpr size_t kMaxKeptAnswerKey = 64 * 1024;

  const generated::ExecutableSchema& schema() const { return *schema_; }

  // The answer to `query`'s operation `operation_name` when it is kept already: the
  // document is in the parsed-query cache, the operation selects nothing but meta fields
  // (__typename, __schema, __type) at its root, declares no variables, and its answer was
  // kept by an earlier Answer; else null. Answering it is then a copy of at most
  // kMaxKeptAnswer bytes, which an I/O thread may do; a meta-only operation whose answer is
  // not kept yet is executed on the work pool like any other (its execution may take
  // long). With `queries_only` (a GET) only a query operation's answer is returned. The
  // caller serves it with AnswerKept. Counts no cache hit.
  std::shared_ptr<const std::string> KeptAnswer(const std::string& query,
                                                std::string_view operation_name,
                                                bool queries_only = false) const;
  // Writes an answer that KeptAnswer found to *body, even if the cache dropped it since:
  // what Build and Answer would give the same request (nothing such a request holds can
  // fail to build or change the answer), without their work; counts the parsed-query
  // cache hit that Build would.
  void AnswerKept(const std::string& kept, std::string* body) const;

  // True when `query` is a document already in the parsed-query cache whose operation
  // `operation_name` is a mutation that selects one of `fields` at its root (directly or
  // through fragments). Counts no cache hit.
  bool MutationSelects(const std::string& query, std::string_view operation_name,
                       std::span<const std::string_view> fields) const;

  // The caches, for metrics and tests.
  const graphql::cache::ParsedQueryCache& parsed_cache() const { return parsed_cache_; }
  uint64_t persisted_cache_hits() const { return persisted_hits_.load(std::memory_order_relaxed); }
  size_t persisted_cache_size() const { return persisted_cache_.Size(); }
  size_t persisted_cache_bytes() const { return persisted_cache_.Bytes(); }
  size_t kept_answers() const { return answers_.Size(); }
  size_t kept_answer_bytes() const { return answers_.Bytes(); }

 private:
  std::optional<graphql::Error> ResolvePersistedQuery(OperationRequest& request) const;

  const generated::ExecutableSchema* schema_;
  mutable graphql::cache::ParsedQueryCache parsed_cache_{
      kParsedQueryCacheSize, kParsedQueryCacheBytes, kMaxParsedQueryEntryBytes};
  mutable graphql::cache::LruCache<std::string, std::string> persisted_cache_{
      kPersistedQueryCacheSize, kPersistedQueryCacheBytes};
  mutable std::atomic<uint64_t> persisted_hits_{0};
  mutable graphql::cache::LruCache<std::string, std::shared_ptr<const std::string>> answers_{
      kKeptAnswers};
};

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_OPERATION_H_
