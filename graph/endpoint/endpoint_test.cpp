// Which requests the endpoint answers from the loaded schema alone (no resolver, no
// database): the server handles those on its I/O threads.
#include "graph/endpoint/endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph/endpoint/operation.h"
#include "graph/endpoint/request.h"
#include "graph/generated/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "lib/graphql/json/json.h"

namespace att::endpoint {
namespace {

// Gives each test a schema, runner and endpoint of its own. The parsed documents, kept answers and
// hit counts of one test therefore never reach another, and a test can rely on a document being
// cached only if it cached it itself.
class AnswersFromMemoryTest : public ::testing::Test {
 protected:
  AnswersFromMemoryTest() {
    auto schema = generated::ExecutableSchema::New(
        {resolver::RootFields(), generated::ParsedSchema(), nullptr});
    EXPECT_TRUE(schema.has_value());
    schema_ = std::move(*schema);
    runner_ = std::make_unique<OperationRunner>(schema_.get());
    endpoint_ = std::make_unique<GraphQLEndpoint>(runner_.get());
  }

  // Parses, validates and caches `query` the way a first request does; with `answer`, a
  // meta-only operation is also run so that its answer is kept.
  void Cache(const std::string& query, const std::string& operation_name = "", bool answer = true) {
    OperationRequest op;
    op.query = query;
    op.operation_name = operation_name;
    // Build leaves the document in the parsed cache under the exact query text. One more space
    // makes another entry, which the "not cached yet" rows below use.
    BuiltOperation built = runner_->Build(op);
    ASSERT_TRUE(built.ok()) << query;
    // The key is empty when the root selects a data field, so such an operation is parsed and
    // cached but not run, and no resolver is called from here.
    if (answer && !built.answer_key.empty()) {
      std::string body;
      runner_->Answer(built, nullptr, &body);
    }
  }

  static http::Request Post(const std::string& body, const std::string& type = "application/json") {
    http::Request req;
    req.method = "POST";
    req.path = "/query";
    req.headers.Set("Content-Type", type);
    req.body = body;
    return req;
  }

  // Where the server runs the request, with the clock fields as the lane's.
  http::Placement Classify(http::Request req) const { return endpoint_->Classify(req, kWrites); }
  // Takes the request by value. What Classify attaches stays on the copy, so a test can change its
  // own request and classify it again without an earlier decoding showing through.
  bool Inline(http::Request req) const {
    return Classify(std::move(req)) == http::Placement::kInline;
  }

  // The lane fields that the helper above passes on. Tests that need another list call the
  // endpoint themselves.
  static constexpr std::string_view kWrites[] = {"mutationClockInAttendance",
                                                 "mutationClockOutAttendance"};

  // The runner points at the schema and the endpoint at the runner, without owning them. Members
  // are destroyed in reverse order, so keep the declarations in this order.
  std::unique_ptr<generated::ExecutableSchema> schema_;
  std::unique_ptr<OperationRunner> runner_;
  std::unique_ptr<GraphQLEndpoint> endpoint_;
};

// Only a kept answer is served inline: it is a copy, while running even a meta-only
// operation may take long.
TEST_F(AnswersFromMemoryTest, OnlyCachedDocumentsSelectingMetaFieldsAtTheRoot) {
  // Meta fields two levels down: the spread of A, then the inline fragment. Only fields at the
  // root level count, so queryType below __schema does not matter although it has no "__" prefix.
  const std::string kFragments =
      "query Q { ...A } fragment A on Query { __typename ... on Query { __schema { "
      "queryType { name } } } }";
  const std::string kMixedFragment =
      "query { ...B } fragment B on Query { __typename "
      "searchStaffByEmail(email: \"a\") { staff_id } }";
  const std::string kTwoOps =
      "query Meta { __typename } query Data { searchStaffByEmail(email: \"a\") { staff_id } }";
  // The two queries with a data field are cached as well. Their rows then give false because of
  // the field they select, not because the document is missing from the cache.
  for (const std::string& q :
       {std::string("{ __typename }"), std::string("{ __type(name: \"Query\") { name } }"),
        kFragments, kMixedFragment,
        std::string("{ searchStaffByEmail(email: \"a\") { __typename } }")}) {
    Cache(q);
  }
  // One cached document serves both operation names, but the answer is kept for "Meta" alone.
  Cache(kTwoOps, "Meta");
  Cache("{ __type(name: \"Staff\") { name } }", "", /*answer=*/false);
  // Built without variables, this one gets a key and its answer is kept. Its row is still false,
  // because KeptAnswer turns down an operation that declares variables.
  Cache("query($n: String = \"Query\") { __type(name: $n) { name } }");
  // The escape row decodes to the cached text, but its raw bytes never hold two underscores in a
  // row, so the body is not decoded at all and the request goes to the pool.
  const struct {
    const char* name;
    std::string body;
    bool inline_;
  } cases[] = {
      {"typename", R"({"query":"{ __typename }"})", true},
      {"type lookup", R"({"query":"{ __type(name: \"Query\") { name } }"})", true},
      {"meta fields through fragments",
       R"({"query":"query Q { ...A } fragment A on Query { __typename ... on Query { __schema { queryType { name } } } }"})",
       true},
      {"a fragment with a data field",
       "{\"query\":\"" +
           std::string("query { ...B } fragment B on Query { "
                       "__typename searchStaffByEmail(email: "
                       "\\\"a\\\") { staff_id } }") +
           "\"}",
       false},
      {"meta operation of two",
       R"({"query":")" +
           std::string("query Meta { __typename } query Data { searchStaffByEmail(email: "
                       "\\\"a\\\") { staff_id } }") +
           R"(","operationName":"Meta"})",
       true},
      {"data operation of two",
       R"({"query":")" +
           std::string("query Meta { __typename } query Data { searchStaffByEmail(email: "
                       "\\\"a\\\") { staff_id } }") +
           R"(","operationName":"Data"})",
       false},
      {"no operation named",
       R"({"query":")" +
           std::string("query Meta { __typename } query Data { searchStaffByEmail(email: "
                       "\\\"a\\\") { staff_id } }") +
           R"("})",
       false},
      {"meta field below a data field",
       R"({"query":"{ searchStaffByEmail(email: \"a\") { __typename } }"})", false},
      {"meta field spelled with a JSON escape", R"({"query":"{ \u005f_typename }"})", false},
      {"not cached yet", R"({"query":"{ __typename  }"})", false},
      {"cached but its answer not kept yet", R"({"query":"{ __type(name: \"Staff\") { name } }"})",
       false},
      {"declares variables (a request may send some)",
       R"({"query":"query($n: String = \"Query\") { __type(name: $n) { name } }"})", false},
      {"persisted query extension",
       R"({"query":"{ __typename }","extensions":{"persistedQuery":{"version":1,"sha256Hash":"x"}}})",
       false},
      {"undecodable body", R"({"query":)", false},
      {"empty body", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inline(Post(c.body)), c.inline_);
  }

  // Other transports and request shapes stay on the work pool.
  http::Request multipart =
      Post(R"({"query":"{ __typename }"})", "multipart/form-data; boundary=x");
  EXPECT_FALSE(Inline(multipart));
  http::Request upgrade = Post(R"({"query":"{ __typename }"})");
  upgrade.headers.Set("Upgrade", "websocket");
  EXPECT_FALSE(Inline(upgrade));
  // The extra member "x" alone is 16384 characters long, which takes the body past the limit. The
  // query itself is one that would be served inline.
  http::Request large = Post(R"({"query":"{ __typename }","x":")" +
                             std::string(GraphQLEndpoint::kMaxLookaheadBody, 'x') + "\"}");
  EXPECT_FALSE(Inline(large));

  http::Request get;
  get.method = "GET";
  get.path = "/query";
  // Unescaped, this is "{ __typename }", the cached text to the letter: "+" stands for a space,
  // %7B and %7D for the braces.
  get.raw_query = "query=%7B+__typename+%7D";
  EXPECT_TRUE(Inline(get));
  // The extensions value is an empty object. Its presence is enough to keep the request off the
  // I/O thread, even with no persisted query in it.
  get.raw_query = "query=%7B+__typename+%7D&extensions=%7B%7D";
  EXPECT_FALSE(Inline(get));
  // "%zz" is not a valid escape. Classify reports no error itself, it only sends the request to
  // the pool.
  get.raw_query = "query=%zz";
  EXPECT_FALSE(Inline(get));
  get.method = "PUT";
  get.raw_query = "query=%7B+__typename+%7D";
  EXPECT_FALSE(Inline(get));

  // Looking ahead counts no cache hit: the request's own lookup does.
  EXPECT_EQ(runner_->parsed_cache().hits(), 0u);
}

// Answers of meta-only operations without variables are kept and served again; every other
// operation is run each time.
TEST_F(AnswersFromMemoryTest, MetaOnlyAnswersAreKeptByDocumentAndOperation) {
  // Builds a fresh operation on each call, since Build moves the variables out of the request it
  // gets. Empty variables_json means that the request sent none.
  auto build = [&](const std::string& query, const std::string& name = "",
                   const std::string& variables_json = "") {
    OperationRequest op;
    op.query = query;
    op.operation_name = name;
    if (!variables_json.empty()) {
      auto r = graphql::json::Read(variables_json, graphql::json::ReadMode::kStream);
      EXPECT_TRUE(r.ok());
      op.variables = std::move(r.value.as_object());
    }
    return runner_->Build(op);
  };
  // Both operations are meta-only and share one document, so only the operation name can keep
  // their answers apart. A mutation may have a kept answer too.
  const std::string two = "query A { __typename } mutation B { __typename }";
  BuiltOperation a = build(two, "A");
  BuiltOperation b = build(two, "B");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.answer_key, "");
  EXPECT_NE(a.answer_key, b.answer_key);
  std::string first, again, other;
  runner_->Answer(a, nullptr, &first);
  // Built anew, but with the same query and name it has the same key, so Answer finds the text
  // that the call before stored.
  runner_->Answer(build(two, "A"), nullptr, &again);
  runner_->Answer(b, nullptr, &other);
  EXPECT_EQ(first, R"({"data":{"__typename":"Query"}})");
  EXPECT_EQ(again, first);
  EXPECT_EQ(other, R"({"data":{"__typename":"Mutation"}})");

  const std::string with_variable = "query($s: Boolean = true) { __typename @include(if: $s) }";
  BuiltOperation defaulted = build(with_variable);
  // The same query text as above with a value sent for $s. If it shared the key of the defaulted
  // operation, one would be answered with the other's result.
  BuiltOperation given = build(with_variable, "", R"({"s": false})");
  ASSERT_TRUE(defaulted.ok() && given.ok());
  EXPECT_NE(defaulted.answer_key, "") << "no variables sent: the defaults are fixed";
  EXPECT_EQ(given.answer_key, "") << "variables sent: the answer may differ";
  std::string skipped;
  // With s false the only field is left out, so data is an empty object. The empty key also means
  // that this result is not stored.
  runner_->Answer(given, nullptr, &skipped);
  EXPECT_EQ(skipped, R"({"data":{}})");

  BuiltOperation data = build("{ searchStaffByEmail(email: \"a\") { staff_id } }");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.answer_key, "");
}

// Which requests go to the pool for mutations that write: cached mutations that select
// one of the named root fields, directly or through fragments, as JSON POSTs.
TEST_F(AnswersFromMemoryTest, MutationSelectsNamedRootFieldsOfCachedMutations) {
  // Declares a variable with a default, which would rule out an inline answer but has no influence
  // on the choice of the lane. The arguments are complete because Build validates the query.
  const std::string kClockIn =
      "mutation C($s: String = \"s\") { mutationClockInAttendance(T_TransactionM_StaffID: $s, "
      "T_TransactionM_CompanyID: \"c\", T_TransactionCurrentLatitude: \"1\", "
      "T_TransactionCurrentLongitude: \"2\", T_TransactionCurrentDistance: \"3\", token: \"t\", "
      "isSelfie: \"FALSE\") { status } }";
  const std::string kLogin =
      "mutation { loginAttendance(email: \"a\", id_google_sign_in: \"g\") { staff_id } }";
  const std::string kThroughFragment =
      "mutation { ...F } fragment F on Mutation { ... on Mutation { mutationClockOutAttendance("
      "T_TransactionM_StaffID: \"s\", T_TransactionM_CompanyID: \"c\", "
      "T_TransactionCurrentLatitude: \"1\", T_TransactionCurrentLongitude: \"2\", "
      "T_TransactionCurrentDistance: \"3\", token: \"t\", isSelfie: \"FALSE\") { status } } }";
  // The first 8 characters of kLogin are "mutation", so the name goes in right after the keyword:
  // "mutation M { loginAttendance...".
  const std::string kTwoOps =
      "query Q { __typename } " + kLogin.substr(0, 8) + " M" + kLogin.substr(8);
  // No root field here starts with "__", so the answer keys are empty and Cache only parses these
  // mutations. None of them is run.
  for (const std::string& q : {kClockIn, kLogin, kThroughFragment}) Cache(q);
  Cache(kTwoOps, "M");
  // WriteString quotes and escapes the text, so queries with string arguments can be embedded as
  // they are.
  auto body = [](const std::string& query, const std::string& name = "") {
    std::string out = R"({"query":)";
    graphql::json::WriteString(out, query);
    if (!name.empty()) {
      out += R"(,"operationName":)";
      graphql::json::WriteString(out, name);
    }
    return out + R"(,"variables":{}})";
  };
  // The undecodable row does spell out a lane field. It gets past the quick scan of the bytes and
  // is turned down by the decoding.
  const struct {
    const char* name;
    std::string body;
    bool lane;
  } cases[] = {
      {"clock-in", body(kClockIn), true},
      {"clock-out through fragments", body(kThroughFragment), true},
      {"another mutation", body(kLogin), false},
      {"not cached yet", body(kClockIn + " "), false},
      {"the query of two operations", body(kTwoOps, "Q"), false},
      {"the mutation of two, not a named field", body(kTwoOps, "M"), false},
      {"undecodable body", R"({"query":"mutation { mutationClockInAttendance)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares with the lane only: a false row says nothing about whether the request would be run
    // inline or on the pool.
    EXPECT_EQ(Classify(Post(c.body)) == http::Placement::kLane, c.lane);
  }
  http::Request upgrade = Post(body(kClockIn));
  upgrade.headers.Set("Upgrade", "websocket");
  EXPECT_EQ(Classify(upgrade), http::Placement::kPool);
  // The same mutation M that was not for the lane above is taken once its root field is listed.
  // The caller's list decides, not the kind of operation alone.
  const std::string_view kLoginOnly[] = {"loginAttendance"};
  http::Request login = Post(body(kTwoOps, "M"));
  EXPECT_EQ(endpoint_->Classify(login, kLoginOnly), http::Placement::kLane);

  // Only JSON POSTs of a bounded size are looked into.
  EXPECT_EQ(Classify(Post(body(kClockIn), "multipart/form-data; boundary=x")),
            http::Placement::kPool);
  // Cuts the closing brace off the valid body, adds a member of 16384 characters and closes the
  // object again, so that only the size differs from the clock-in row.
  http::Request large = Post(body(kClockIn).substr(0, body(kClockIn).size() - 1) + R"(,"x":")" +
                             std::string(GraphQLEndpoint::kMaxLookaheadBody, 'x') + "\"}");
  EXPECT_EQ(Classify(large), http::Placement::kPool);
  http::Request get = Post("");
  get.method = "GET";
  get.raw_query = "query=mutation";
  EXPECT_EQ(Classify(get), http::Placement::kPool);
  EXPECT_EQ(runner_->parsed_cache().hits(), 0u);
}

// A request is decoded once: what Classify decoded on the I/O thread is what Serve runs,
// wherever the request runs, failures included; Serve decodes only requests that Classify
// left undecoded (or that never passed it). Each request's bytes are changed between the
// two calls: an answer for the changed bytes would mean that Serve decoded them again.
TEST_F(AnswersFromMemoryTest, ServeRunsWhatClassifyDecoded) {
  Cache("{ __typename }");
  // Its answer is not kept, because a kept one would make the request inline and the row for the
  // lane needs a cached mutation without it.
  Cache("mutation { __typename }", "", /*answer=*/false);
  Cache("{ __type(name: \"Staff\") { name } }", "", /*answer=*/false);
  // The alias "other" marks an answer that came from the changed bytes.
  const std::string kOther = R"({"query":"{ other: __typename }"})";
  auto get = [](const std::string& raw_query) {
    http::Request req;
    req.method = "GET";
    req.path = "/query";
    req.raw_query = raw_query;
    return req;
  };
  // Naming a meta field as the lane's lets a mutation qualify that needs no resolver when Serve
  // runs it.
  const std::string_view kMetaLane[] = {"__typename"};
  // Only the row that Classify does not decode answers with "other". In the row that does not
  // decode, the error is the one found in the first bytes, while the body quoted after it is read
  // when Serve replies, so it shows the changed text. The last row is inline although it fails:
  // its query has a kept answer, and the bad variables are reported by Serve.
  const struct {
    const char* name;
    http::Request req;
    http::Placement placement;
    int status;
    std::string answer;
  } cases[] = {
      {"POST answered inline", Post(R"({"query":"{ __typename }"})"), http::Placement::kInline, 200,
       R"({"data":{"__typename":"Query"}})"},
      {"POST on the lane", Post(R"({"query":"mutation { __typename }"})"), http::Placement::kLane,
       200, R"({"data":{"__typename":"Mutation"}})"},
      {"POST decoded, run on the pool", Post(R"({"query":"{ __type(name: \"Staff\") { name } }"})"),
       http::Placement::kPool, 200, R"({"data":{"__type":{"name":"Staff"}}})"},
      {"POST not decoded by Classify", Post(R"({"query":"query { a }"})"), http::Placement::kPool,
       200, R"({"data":{"other":"Query"}})"},
      {"POST that does not decode", Post(R"({"query":"{ __typename)"), http::Placement::kPool, 400,
       R"({"errors":[{"message":"json request body could not be decoded: unexpected EOF body:{\"query\":\"{ other: __typename }\"}"}],"data":null})"},
      {"GET answered inline", get("query=%7B+__typename+%7D"), http::Placement::kInline, 200,
       R"({"data":{"__typename":"Query"}})"},
      {"GET decoded, run on the pool", get("query=%7B__type(name:%22Staff%22)%7Bname%7D%7D"),
       http::Placement::kPool, 200, R"({"data":{"__type":{"name":"Staff"}}})"},
      {"GET with a bad escape", get("query=%zz"), http::Placement::kPool, 400,
       R"({"errors":[{"message":"invalid URL escape \"%zz\""}],"data":null})"},
      {"GET inline whose variables do not decode", get("query=%7B+__typename+%7D&variables=x"),
       http::Placement::kInline, 400,
       R"({"errors":[{"message":"variables could not be decoded"}],"data":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy that can be changed. Classify and Serve must get the same object, because the decoded
    // request travels in its attachment.
    http::Request req = c.req;
    EXPECT_EQ(endpoint_->Classify(req, kMetaLane), c.placement);
    if (req.method == "GET") {
      // Unescaped this is "{ other: __typename }", the same query that kOther holds for a POST.
      req.raw_query = "query=%7B+other%3A+__typename+%7D";
    } else {
      req.body = kOther;
    }
    http::Response resp;
    endpoint_->Serve(req, resp);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.answer);
  }

  // Without Classify, Serve decodes the request itself.
  for (http::Request req : {Post(kOther), get("query=%7B+other%3A+__typename+%7D")}) {
    // These requests carry no attachment, so the bytes are all that Serve has to go by, and the
    // alias must show up in the reply.
    http::Response resp;
    endpoint_->Serve(req, resp);
    EXPECT_EQ(resp.body, R"({"data":{"other":"Query"}})") << req.method;
  }
}

}  // namespace
}  // namespace att::endpoint
