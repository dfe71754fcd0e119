// /query over plain HTTP: transport selection, the GET and JSON POST transports, building
// errors and their statuses, persisted queries, unexpected resolver failures, CORS, and the
// playground at "/".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/endpoint/endpoint_support.h"
#include "tests/support/codec.h"
#include "tests/support/introspection_query.h"

namespace att::e2e {
namespace {

namespace json = graphql::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One server with the default configuration serves the whole suite. Persisted queries it has
// stored outlive the test that sent them, so a test that expects a miss needs a text whose hash no
// other test stores.
class EndpointTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }
};

// The version goes in as raw JSON and the hash between quotes without escaping, so a hash must
// hold no quotes or backslashes. ApqExtension("ab", "2") gives
// {"persistedQuery":{"version":2,"sha256Hash":"ab"}}, with the version as a number.
std::string ApqExtension(std::string_view hash, std::string_view version = "1") {
  return "{\"persistedQuery\":{\"version\":" + std::string(version) + ",\"sha256Hash\":\"" +
         std::string(hash) + "\"}}";
}

// Compared with whole bodies byte for byte, so spacing and member order count as well as content.
constexpr std::string_view kTypename = R"({"data":{"__typename":"Query"}})";
// In a failure reply errors comes before data, and the comparison with this text pins that order.
constexpr std::string_view kTransportNotSupported =
    R"({"errors":[{"message":"transport not supported"}],"data":null})";

// The first error object of a reply.
json::Value FirstError(const HttpResponse& r) {
  json::Value body = BodyJson(r);
  const json::Value* errors = body.Find("errors");
  if (errors == nullptr || !errors->is_array() || errors->as_array().empty()) {
    // ASSERT needs a void function, so the failure is only recorded here and the caller carries on
    // with a default Value.
    ADD_FAILURE() << "no errors in " << r.body;
    return {};
  }
  // Returned as a copy, since errors points into the local body, which is gone after the return.
  return errors->as_array()[0];
}

// ---- transports ---------------------------------------------------------------------

TEST_F(EndpointTest, JsonPostIsAcceptedWhateverTheParametersAndCase) {
  // Letter case, a charset parameter, a blank before the semicolon and an unrelated q=1 must all
  // make no difference. A plain comparison with application/json would turn away the last three of
  // these.
  for (std::string type : {"application/json", "application/json; charset=utf-8",
                           "Application/JSON;charset=UTF-8", "application/json ; q=1"}) {
    HttpResponse r =
        Request(port(), "POST", "/query", {{"Content-Type", type}}, QueryBody("{ __typename }"));
    EXPECT_EQ(r.status, 200) << type;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << type;
    EXPECT_EQ(r.body, kTypename) << type;
  }
}

TEST_F(EndpointTest, RequestsNoTransportTakesGet400TransportNotSupported) {
  struct Case {
    std::string method;
    Headers headers;
  };
  // The POST cases are near misses: no type at all, a type that merely begins with
  // application/json, and the right type with a broken parameter. PUT, DELETE and PATCH carry the
  // right type, so there it is the method that gets them refused.
  std::vector<Case> cases = {
      {"POST", {{"Content-Type", "text/plain"}}},
      {"POST", {}},
      {"POST", {{"Content-Type", "application/jsonx"}}},
      {"POST", {{"Content-Type", "application/graphql"}}},
      {"POST", {{"Content-Type", "application/json; charset"}}},  // does not parse
      {"PUT", {{"Content-Type", "application/json"}}},
      {"DELETE", {{"Content-Type", "application/json"}}},
      {"PATCH", {{"Content-Type", "application/json"}}},
      {"TRACE", {}},
  };
  for (const auto& c : cases) {
    // The header list may be empty, as for TRACE, so its first entry is read only when there is
    // one.
    std::string label = c.method + (c.headers.empty() ? "" : " " + c.headers[0].second);
    HttpResponse r = Request(port(), c.method, "/query", c.headers, QueryBody("{ __typename }"));
    // The last argument turns off the helper's demand for the JSON type: this body is JSON but is
    // not labelled so, which the last check of the loop asserts.
    EXPECT_TRUE(IsSingleError(r, 400, "transport not supported", "", false)) << label;
    EXPECT_EQ(r.body, kTransportNotSupported) << label;
    EXPECT_NE(r.Header("Content-Type"), "application/json") << label;
  }
}

TEST_F(EndpointTest, OptionsAnswersAllowWithoutBodyAndHeadGets405) {
  HttpResponse options = Request(port(), "OPTIONS", "/query");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.Header("Allow"), "OPTIONS, GET, POST");
  EXPECT_EQ(options.body, "");
  // Asks whether the header exists, since comparing its value with an empty text might not tell a
  // missing header from an empty one.
  EXPECT_FALSE(options.HasHeader("Content-Type"));

  // Also with a JSON body and type: OPTIONS is taken before the POST and GET transports.
  HttpResponse with_body =
      Request(port(), "OPTIONS", "/query?query=%7B__typename%7D",
              {{"Content-Type", "application/json"}}, QueryBody("{ __typename }"));
  EXPECT_EQ(with_body.status, 200);
  EXPECT_EQ(with_body.body, "");

  // The URL carries a query that a GET would run, so the 405 comes from the method alone and HEAD
  // is not treated as a GET without a body.
  HttpResponse head = Request(port(), "HEAD", "/query?query=%7B__typename%7D");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.body, "");
  EXPECT_FALSE(head.HasHeader("Allow"));
}

// Type and body are those of a POST that works elsewhere in this suite, and the Upgrade value does
// not even name websocket. The added header is the only difference, so it alone keeps the request
// away from the POST transport.
TEST_F(EndpointTest, UpgradeHeaderGoesToTheWebSocketTransportNotToPost) {
  HttpResponse r =
      Request(port(), "POST", "/query", {{"Content-Type", "application/json"}, {"Upgrade", "h2c"}},
              QueryBody("{ __typename }"));
  EXPECT_EQ(r.status, 400) << r.body;
  // The field name would show up in a result, so its absence indicates that the query was not run.
  EXPECT_EQ(r.body.find("__typename"), std::string::npos) << r.body;
  EXPECT_NE(r.Header("Content-Type"), "application/json");
}

// ---- GET ------------------------------------------------------------------------------

TEST_F(EndpointTest, GetRunsAQueryFromTheUrl) {
  HttpResponse r = GetQuery(port(), {{"query", "{ __typename }"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, kTypename);

  // The first value of a repeated parameter counts; unknown parameters are ignored.
  HttpResponse first = Request(
      port(), "GET", "/query?query=%7B+__typename+%7D&query=%7B&x=1&operationName=&variables=");
  // The second query value is a lone {, which would be a syntax error with 422, so a 200 shows
  // that the first was used. It also shows that + decodes to a blank and that empty operationName
  // and variables count as absent.
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, kTypename);
}

TEST_F(EndpointTest, GetWithAnUndecodableQueryStringGets400WithTheDecoderText) {
  struct Case {
    std::string raw;
    std::string message;
  };
  // One bad piece spoils the whole query string, even beside a query that would run: v=%4 is
  // enough. Parameter names are decoded as well as values, as q%G1 shows. The message quotes the
  // faulty escape as it stands, so one cut off by the end of the text appears with just the
  // characters it has.
  std::vector<Case> cases = {
      {"query=%7B__typename%7D;x=1", "invalid semicolon separator in query"},
      {"x=1;y=2&query=%7B__typename%7D", "invalid semicolon separator in query"},
      {"query=%zz", "invalid URL escape \"%zz\""},
      {"query=%7B__typename%7D&v=%4", "invalid URL escape \"%4\""},
      {"q%G1=1", "invalid URL escape \"%G1\""},
  };
  for (const auto& c : cases) {
    // The raw text goes straight into the target, because GetQuery would encode the % and the
    // semicolon and so turn each fault into valid input.
    HttpResponse r = Request(port(), "GET", "/query?" + c.raw);
    EXPECT_TRUE(IsSingleError(r, 400, c.message, "", false)) << c.raw;
    // Written before the transport sets its type.
    EXPECT_NE(r.Header("Content-Type"), "application/json") << c.raw;
  }
}

TEST_F(EndpointTest, GetVariablesAndExtensionsMustBeJsonObjects) {
  // The query needs no variables, so only the decoding can fail. A single blank is refused
  // although an empty value passes as absent in the test of repeated parameters. In "[{}] {}" the
  // first value is the array, and the object after it does not help.
  for (std::string bad : {"[1]", "5", "\"x\"", "{bad", "true", " ", "[{}] {}"}) {
    EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", "{ __typename }"}, {"variables", bad}}),
                              400, "variables could not be decoded"))
        << bad;
    EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", "{ __typename }"}, {"extensions", bad}}),
                              400, "extensions could not be decoded"))
        << bad;
  }
  // null and an empty object are as good as none; as for JSON bodies, only the first
  // value is decoded.
  for (std::string none : {"null", "{}", "{} {}", "{} trailing"}) {
    HttpResponse r =
        GetQuery(port(), {{"query", "{ __typename }"}, {"variables", none}, {"extensions", none}});
    EXPECT_EQ(r.status, 200) << none << ": " << r.body;
    EXPECT_EQ(r.body, kTypename);
  }
  // Variables reach the operation.
  HttpResponse vars =
      GetQuery(port(), {{"query", "query($i: Boolean!) { __typename @include(if: $i) }"},
                        {"variables", R"({"i":false})"}});
  EXPECT_EQ(vars.status, 200);
  // With i false the only field is left out, so data is empty. Had the variables been lost, the
  // required $i would have given a 422 instead.
  EXPECT_EQ(vars.body, R"({"data":{}})");
}

TEST_F(EndpointTest, GetRefusesMutationsOnlyAfterBuildingThem) {
  // Declares $e as required, so the same text serves twice: with the variable it builds and meets
  // the 406, without it coercion fails first.
  const std::string login =
      "mutation($e: String!) { loginAttendance(email: $e, id_google_sign_in: \"g\") { name } }";
  EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", login}, {"variables", R"({"e":"a@b"})"}}),
                            406, "GET requests only allow query operations"));
  // The operation is selected by name before it is refused.
  EXPECT_TRUE(
      IsSingleError(GetQuery(port(), {{"query", "query Q { __typename } mutation M { __typename }"},
                                      {"operationName", "M"}}),
                    406, "GET requests only allow query operations"));
  // Also when the mutation's answer is kept (answered from memory for a POST).
  const std::string kBoth = "query Q { __typename } mutation M { __typename }";
  // The query text holds no quotes or backslashes, so it can be put into a JSON string without
  // escaping.
  const std::string kMutationBody = R"({"query":")" + kBoth + R"(","operationName":"M"})";
  // Sent twice so that the second round can be answered from what the first one left behind; the
  // GET below must be refused even in that state.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(PostQuery(port(), kMutationBody).body, R"({"data":{"__typename":"Mutation"}})");
  }
  EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", kBoth}, {"operationName", "M"}}), 406,
                            "GET requests only allow query operations"));
  // The refusal belongs to the chosen operation and not to the document: the same text runs
  // through GET when Q is selected.
  EXPECT_EQ(GetQuery(port(), {{"query", kBoth}, {"operationName", "Q"}}).body,
            R"({"data":{"__typename":"Query"}})");

  // Invalid: validation fails first.
  HttpResponse invalid = GetQuery(port(), {{"query", "mutation { nope }"}});
  // A 422 here instead of 406 shows the order of the checks, since this request breaks both rules.
  EXPECT_EQ(invalid.status, 422) << invalid.body;
  EXPECT_EQ(ErrorCode(FirstError(invalid)), "GRAPHQL_VALIDATION_FAILED");
  // Variables are coerced before the refusal too.
  HttpResponse uncoerced = GetQuery(port(), {{"query", login}});
  EXPECT_EQ(uncoerced.status, 422) << uncoerced.body;
  EXPECT_EQ(ErrorCode(FirstError(uncoerced)), "GRAPHQL_VALIDATION_FAILED");
}

// ---- POST bodies ----------------------------------------------------------------------

TEST_F(EndpointTest, EmptyPostBodyGetsTheEofDecoderMessage) {
  HttpResponse r = PostQuery(port(), "");
  // The message ends with a copy of the request body, here empty, so nothing follows the last
  // colon.
  EXPECT_TRUE(IsSingleError(r, 400, "json request body could not be decoded: EOF body:"));
  EXPECT_EQ(
      r.body,
      R"({"errors":[{"message":"json request body could not be decoded: EOF body:"}],"data":null})");
}

TEST_F(EndpointTest, PostBodiesThatAreNotOfTheRequestShapeGet400WithTheBody) {
  // Covers text that is not JSON, JSON cut short, a top-level value that is no object, members of
  // the wrong type and a body of blanks. The case with variables [1] has a valid query, so a
  // single wrong member is enough to refuse the whole request.
  for (std::string body : {"not json", "{\"query\":", "[1,2]", "\"text\"", "42", R"({"query":5})",
                           R"({"query":"{ __typename }","variables":[1]})",
                           R"({"operationName":true})", R"({"extensions":"x"})", "   "}) {
    HttpResponse r = PostQuery(port(), body);
    json::Value e = FirstError(r);
    const json::Value* m = e.Find("message");
    // Has to be an ASSERT, as the checks below dereference m.
    ASSERT_TRUE(m != nullptr && m->is_string()) << r.body;
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << body;
    EXPECT_TRUE(m->as_string().starts_with("json request body could not be decoded: "))
        << *m->as_string().data();
    EXPECT_TRUE(m->as_string().ends_with(" body:" + body)) << m->as_string();
    // The two checks above could both pass on a message without decoder text, because the prefix
    // ends and the suffix begins with a blank that they might share. The bound is the length with
    // an empty decoder text: 46 characters plus the body, so for the body 42 the message must be
    // longer than 48.
    EXPECT_GT(m->as_string().size(),
              std::string("json request body could not be decoded:  body:").size() + body.size())
        << "decoder text missing: " << m->as_string();
    EXPECT_TRUE(BodyJson(r).Find("data")->is_null());
  }
}

TEST_F(EndpointTest, PostDecodesOnlyTheFirstJsonValue) {
  HttpResponse r = PostQuery(port(), QueryBody("{ __typename }") + " trailing garbage {");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kTypename);
  // Unknown members are ignored, null members are as good as absent.
  r = PostQuery(
      port(),
      R"({"query":"{ __typename }","foo":1,"variables":null,"extensions":null,"operationName":null})");
  EXPECT_EQ(r.body, kTypename);
}

TEST_F(EndpointTest, PostRunsMutationsToo) {
  // Selects just the meta field __typename, so a mutation runs to its end without changing any
  // data. GET refuses operations of this type with 406.
  HttpResponse r = PostQuery(port(), QueryBody("mutation { __typename }"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"__typename":"Mutation"}})");
}

// ---- building errors ------------------------------------------------------------------

TEST_F(EndpointTest, DocumentsWithoutOperationsGetNoOperationProvided) {
  // None of these is a syntax error: the code is that of validation. The fragment is also unused,
  // yet exactly one error is expected, so the missing operation is reported alone.
  for (std::string q : {"", "   ", "# only a comment\n", "fragment F on Query { __typename }"}) {
    EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody(q)), 422, "no operation provided",
                              "GRAPHQL_VALIDATION_FAILED"))
        << q;
  }
  EXPECT_TRUE(IsSingleError(PostQuery(port(), "{}"), 422, "no operation provided",
                            "GRAPHQL_VALIDATION_FAILED"));
  // Without parameters the target is a bare /query, which must act like a POST whose query is
  // missing or empty.
  EXPECT_TRUE(IsSingleError(GetQuery(port(), {}), 422, "no operation provided",
                            "GRAPHQL_VALIDATION_FAILED"));
}

TEST_F(EndpointTest, SyntaxErrorsGet422ParseFailedWithALocation) {
  struct Case {
    std::string query;
    int line, column;
  };
  for (const Case& c :
       std::vector<Case>{{"{", 1, 2}, {"{ __typename }}", 1, 15}, {"query {\n  a(\n}", 3, 1}}) {
    for (bool get : {false, true}) {
      HttpResponse r =
          get ? GetQuery(port(), {{"query", c.query}}) : PostQuery(port(), QueryBody(c.query));
      EXPECT_EQ(r.status, 422) << c.query;
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
      json::Value body = BodyJson(r);
      // Stops the test before the lines below dereference members that a wrong reply might lack.
      ASSERT_TRUE(body.Find("data") != nullptr && body.Find("data")->is_null()) << r.body;
      ASSERT_EQ(body.Find("errors")->as_array().size(), 1u) << r.body;
      const json::Value& e = body.Find("errors")->as_array()[0];
      EXPECT_EQ(ErrorCode(e), "GRAPHQL_PARSE_FAILED") << r.body;
      EXPECT_FALSE(e.Find("message")->as_string().empty());
      const json::Value* locs = e.Find("locations");
      ASSERT_TRUE(locs != nullptr && locs->as_array().size() == 1) << r.body;
      // Compares the number as written in the reply, so 1.0 would not pass for 1.
      EXPECT_EQ(locs->as_array()[0].Find("line")->number_text(), std::to_string(c.line)) << r.body;
      EXPECT_EQ(locs->as_array()[0].Find("column")->number_text(), std::to_string(c.column))
          << r.body;
      // A path names a field that was being executed; a document that does not parse never gets
      // that far.
      EXPECT_EQ(e.Find("path"), nullptr);
    }
  }
}

TEST_F(EndpointTest, ValidationErrorsGet422WithEveryViolation) {
  // Two unknown fields must give two errors in one reply, so validation may not stop at the first
  // violation.
  HttpResponse r = PostQuery(port(), QueryBody("{ nope alsoNope }"));
  EXPECT_EQ(r.status, 422);
  json::Value body = BodyJson(r);
  EXPECT_TRUE(body.Find("data")->is_null());
  // A reference into body, which therefore has to be a named object that outlives the loop below.
  const json::Array& errors = body.Find("errors")->as_array();
  ASSERT_EQ(errors.size(), 2u) << r.body;
  for (const auto& e : errors) {
    EXPECT_EQ(ErrorCode(e), "GRAPHQL_VALIDATION_FAILED");
    ASSERT_NE(e.Find("locations"), nullptr) << r.body;
    EXPECT_EQ(e.Find("locations")->as_array()[0].Find("line")->number_text(), "1");
  }

  HttpResponse sub = PostQuery(port(), QueryBody("subscription { __typename }"));
  // The field __typename is valid on any object type, so the one error can only be about the
  // missing subscription root.
  EXPECT_TRUE(IsSingleError(sub, 422, "Schema does not support operation type \"subscription\"",
                            "GRAPHQL_VALIDATION_FAILED"));
}

TEST_F(EndpointTest, OperationSelection) {
  // The aliases a and b differ, so the reply tells which of the two operations ran.
  const std::string two = "query A { a: __typename } query B { b: __typename }";
  // The two blanks are intended: the name stands between "operation " and " not found", and here
  // no name was given although the document has two operations.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody(two)), 422, "operation  not found",
                            "GRAPHQL_VALIDATION_FAILED"));
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody(two, "", "", "Missing")), 422,
                            "operation Missing not found", "GRAPHQL_VALIDATION_FAILED"));
  // Operation names are matched with their case, and a is merely an alias inside operation A.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody(two, "", "", "a")), 422,
                            "operation a not found", "GRAPHQL_VALIDATION_FAILED"));
  EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", two}, {"operationName", "C"}}), 422,
                            "operation C not found", "GRAPHQL_VALIDATION_FAILED"));
  // A document with a single operation runs without a name, but a name that is given must still
  // match.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody("query A { __typename }", "", "", "B")),
                            422, "operation B not found", "GRAPHQL_VALIDATION_FAILED"));

  HttpResponse b = PostQuery(port(), QueryBody(two, "", "", "B"));
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, R"({"data":{"b":"Query"}})");
  HttpResponse get_a = GetQuery(port(), {{"query", two}, {"operationName", "A"}});
  EXPECT_EQ(get_a.body, R"({"data":{"a":"Query"}})");
}

TEST_F(EndpointTest, VariablesThatDoNotCoerceGet422) {
  const std::string q = "query($e: String!) { searchStaffByEmail(email: $e) { name } }";
  const std::string page = "query($p: Int) { staffListBySearch(page: $p) { name } }";
  struct Case {
    std::string query, variables;
  };
  // The first three cases leave the required $e without a value: no variables, an empty object and
  // an explicit null. The next three have values of the wrong kind for a String. For the optional
  // Int the last case is a whole number, but at about 1e20 it lies beyond the 64-bit limit of
  // about 9.2e18.
  std::vector<Case> cases = {
      {q, ""},
      {q, "{}"},
      {q, R"({"e":null})"},
      {q, R"({"e":true})"},
      {q, R"({"e":["x"]})"},
      {q, R"({"e":{"x":1}})"},
      {page, R"({"p":1.5})"},
      {page, R"({"p":"one"})"},
      {page, R"({"p":true})"},
      {page, R"({"p":99999999999999999999})"},
  };
  for (const auto& c : cases) {
    for (bool get : {false, true}) {
      // The same JSON text travels as a URL parameter or as a member of the body, and both ways
      // must end in the same kind of error.
      HttpResponse r = get ? GetQuery(port(), {{"query", c.query}, {"variables", c.variables}})
                           : PostQuery(port(), QueryBody(c.query, c.variables));
      EXPECT_EQ(r.status, 422) << c.variables << ": " << r.body;
      json::Value body = BodyJson(r);
      EXPECT_TRUE(body.Find("data") != nullptr && body.Find("data")->is_null()) << r.body;
      ASSERT_EQ(body.Find("errors")->as_array().size(), 1u) << r.body;
      EXPECT_EQ(ErrorCode(body.Find("errors")->as_array()[0]), "GRAPHQL_VALIDATION_FAILED");
    }
  }
}

TEST_F(EndpointTest, JsonNumbersAndDecimalTextPassForStringAndIntVariables) {
  // A number for a String variable is taken as its text: the operation runs.
  for (std::string n : {"5", "1.50", "-2e3"}) {
    HttpResponse r = PostQuery(
        port(), QueryBody("query($n: String!) { __type(name: $n) { name } }", "{\"n\":" + n + "}"));
    EXPECT_EQ(r.status, 200) << n << ": " << r.body;
    // Looking up a type that does not exist gives null and no error, so this body shows that the
    // number was accepted as a name and the field was run.
    EXPECT_EQ(r.body, R"({"data":{"__type":null}})");
  }
  // Int variables take 64-bit integers and decimal text; the resolver is reached.
  for (std::string p : {"1", "99999999999", "\"12\""}) {
    HttpResponse r = PostQuery(
        port(),
        QueryBody("query($p: Int) { staffListBySearch(page: $p) { name } }", "{\"p\":" + p + "}"));
    EXPECT_EQ(r.status, 200) << p;
    // This error comes from the resolver, which is not implemented, and so proves that coercion
    // succeeded: a refused variable would have given a 422 and the validation code.
    EXPECT_EQ(
        r.body,
        R"({"errors":[{"message":"internal system error","path":["staffListBySearch"]}],"data":null})")
        << p;
  }
}

// ---- persisted queries ----------------------------------------------------------------

TEST_F(EndpointTest, UnknownPersistedHashAloneIsNotFoundWithStatus200) {
  // No test sends this text as a query, so its hash cannot have been stored by an earlier one,
  // whatever the order of the tests.
  std::string hash = Sha256Hex("{ never_sent_before }");
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody("", "", ApqExtension(hash))), 200,
                            "PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND"));
  EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"extensions", ApqExtension(hash)}}), 200,
                            "PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND"));
  // A missing query member counts as empty.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), "{\"extensions\":" + ApqExtension(hash) + "}"), 200,
                            "PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND"));
}

TEST_F(EndpointTest, PersistedQueryIsStoredWithItsTextAndRunsFromTheHashAfterwards) {
  const std::string q = "query Stored { stored: __typename }";
  const std::string hash = Sha256Hex(q);
  // The miss comes first to show that the server does not know the hash yet; otherwise the hits
  // below would prove nothing about the request that stores it.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody("", "", ApqExtension(hash))), 200,
                            "PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND"));
  // Text and matching hash together do two things: the query runs at once and is kept under the
  // hash for requests that send the hash alone.
  HttpResponse first = PostQuery(port(), QueryBody(q, "", ApqExtension(hash)));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"data":{"stored":"Query"}})");
  HttpResponse post_hash = PostQuery(port(), QueryBody("", "", ApqExtension(hash)));
  EXPECT_EQ(post_hash.status, 200);
  EXPECT_EQ(post_hash.body, R"({"data":{"stored":"Query"}})");
  HttpResponse get_hash = GetQuery(port(), {{"extensions", ApqExtension(hash)}});
  EXPECT_EQ(get_hash.status, 200);
  EXPECT_EQ(get_hash.body, R"({"data":{"stored":"Query"}})");

  // Stored through GET, then run by POST.
  const std::string q2 = "{ viaGet: __typename }";
  // A second text with its own hash, since the first is stored by now and could not show that a
  // GET stores too.
  const std::string hash2 = Sha256Hex(q2);
  EXPECT_EQ(GetQuery(port(), {{"query", q2}, {"extensions", ApqExtension(hash2)}}).body,
            R"({"data":{"viaGet":"Query"}})");
  EXPECT_EQ(PostQuery(port(), QueryBody("", "", ApqExtension(hash2))).body,
            R"({"data":{"viaGet":"Query"}})");
}

// These failures come with status 200 and, unlike PersistedQueryNotFound, without extensions: the
// code argument is left empty below, which makes IsSingleError insist on their absence.
TEST_F(EndpointTest, PersistedQueryFailuresAreOfTheUserKind) {
  const std::string q = "{ apq: __typename }";
  std::string upper = Sha256Hex(q);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string query, extensions, message;
  };
  // The hash is compared as text, so the right digits in upper case do not match, nor does the
  // hash of the query with one more blank. Version 0 comes with an empty query and still gets the
  // version message, so the version is checked before the lookup. A missing version counts as
  // unsupported, whereas one of the wrong type, such as "1" or 1.5, makes the extension data
  // invalid.
  std::vector<Case> cases = {
      {q, ApqExtension(upper), "provided APQ hash does not match query"},
      {q, ApqExtension(Sha256Hex(q + " ")), "provided APQ hash does not match query"},
      {q, ApqExtension(""), "provided APQ hash does not match query"},
      {q, ApqExtension(Sha256Hex(q), "2"), "unsupported APQ version"},
      {"", ApqExtension(Sha256Hex(q), "0"), "unsupported APQ version"},
      {q, R"({"persistedQuery":{"sha256Hash":"x"}})", "unsupported APQ version"},
      {q, R"({"persistedQuery":"abc"})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":[1]})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":true})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":{"version":"1","sha256Hash":"x"}})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":{"version":1,"sha256Hash":5}})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":{"version":1.5,"sha256Hash":"x"}})", "invalid APQ extension data"},
      {q, R"({"persistedQuery":{"version":1,"sha256Hash":{}}})", "invalid APQ extension data"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(
        IsSingleError(PostQuery(port(), QueryBody(c.query, "", c.extensions)), 200, c.message))
        << c.extensions;
    EXPECT_TRUE(IsSingleError(GetQuery(port(), {{"query", c.query}, {"extensions", c.extensions}}),
                              200, c.message))
        << "GET " << c.extensions;
  }
  // A refused hash stored nothing; other extensions and a null persistedQuery are ignored.
  EXPECT_TRUE(IsSingleError(PostQuery(port(), QueryBody("", "", ApqExtension(upper))), 200,
                            "PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND"));
  EXPECT_EQ(PostQuery(port(), QueryBody(q, "", R"({"persistedQuery":null,"other":[1]})")).body,
            R"({"data":{"apq":"Query"}})");
}

// ---- unexpected resolver failures ------------------------------------------------------

TEST_F(EndpointTest, UnimplementedStaffQueriesReportInternalSystemErrorWithTheirPath) {
  struct Case {
    std::string query, field, failure;
  };
  // Each case pairs a query with the field its error path must name and with the failure text
  // expected in the server's log. That text is for the log alone: the client sees just the general
  // message.
  std::vector<Case> cases = {
      {R"({ searchStaffByEmail(email: "a@b.c") { name email } })", "searchStaffByEmail",
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {R"({ staffGetByStaffId(staff_id: 7) { staff_id } })", "staffGetByStaffId",
       "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {R"({ staffListBySearch(search: "x", page: 1, maxPerPage: 10) { name } })",
       "staffListBySearch", "not implemented: StaffListBySearch - staffListBySearch"},
  };
  for (const auto& c : cases) {
    for (bool get : {false, true}) {
      HttpResponse r =
          get ? GetQuery(port(), {{"query", c.query}}) : PostQuery(port(), QueryBody(c.query));
      EXPECT_EQ(r.status, 200) << c.field;
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
      EXPECT_EQ(r.body, R"({"errors":[{"message":"internal system error","path":[")" + c.field +
                            R"("]}],"data":null})");
      EXPECT_EQ(r.body.find("not implemented"), std::string::npos);
    }
    // Waits for the entry instead of reading the log at once, since the reply may arrive before
    // the log text can be read. The two line ends are the end of the message and the empty line
    // after it.
    ASSERT_TRUE(server().WaitForLog(c.failure + "\n\n")) << server().Stderr();
    std::string err = server().Stderr();
    size_t at = err.find(c.failure + "\n\n");
    // Skips the failure text and its two line ends to reach the first character of the trace.
    size_t trace = at + c.failure.size() + 2;
    size_t eol = err.find('\n', trace);
    ASSERT_NE(eol, std::string::npos) << "no stack trace after the empty line:\n" << err.substr(at);
    // Were the next line empty too, its end would lie right at trace; a greater position means
    // that the line has some text.
    EXPECT_GT(eol, trace) << "no stack trace after the empty line:\n" << err.substr(at);
  }
  // An alias names the path; a wrongly typed argument is refused before the resolver.
  HttpResponse alias =
      PostQuery(port(), QueryBody(R"({ who: searchStaffByEmail(email: "x") { name } })"));
  // The path takes the name used in the reply, so the alias replaces the field name.
  EXPECT_EQ(alias.body,
            R"({"errors":[{"message":"internal system error","path":["who"]}],"data":null})");
  HttpResponse typed =
      PostQuery(port(), QueryBody(R"({ staffListBySearch(page: "one") { name } })"));
  EXPECT_EQ(typed.status, 422);
  EXPECT_EQ(ErrorCode(FirstError(typed)), "GRAPHQL_VALIDATION_FAILED");
}

// ---- introspection ----------------------------------------------------------------------

TEST_F(EndpointTest, IntrospectionThroughPostAndGet) {
  HttpResponse post = PostQuery(port(), QueryBody(kIdeIntrospectionQuery));
  HttpResponse get = GetQuery(port(), {{"query", std::string(kIdeIntrospectionQuery)}});
  // Both replies go through the same checks, so a fault in one transport shows up by itself and
  // not merely as a difference in the last comparison.
  for (const HttpResponse* r : {&post, &get}) {
    ASSERT_EQ(r->status, 200) << r->body;
    json::Value body = BodyJson(*r);
    EXPECT_EQ(body.Find("errors"), nullptr) << r->body;
    const json::Value* schema = body.Find("data")->Find("__schema");
    ASSERT_NE(schema, nullptr) << r->body;
    EXPECT_EQ(schema->Find("queryType")->Find("name")->as_string(), "Query");
    EXPECT_EQ(schema->Find("mutationType")->Find("name")->as_string(), "Mutation");
    // The member must be present and null, in line with the refusal of subscriptions in the
    // validation test.
    EXPECT_TRUE(schema->Find("subscriptionType")->is_null());
    std::vector<std::string> names;
    for (const auto& t : schema->Find("types")->as_array())
      names.push_back(t.Find("name")->as_string());
    // Mixes types of this schema with introspection and built-in ones, all of which must be
    // listed. They are searched by name, so the order of the list does not matter.
    for (std::string want :
         {"Staff", "LogoutResponse", "TransAbsensiResponse", "__Schema", "String", "ID"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }
  }
  EXPECT_EQ(post.body, get.body);

  HttpResponse type =
      PostQuery(port(), QueryBody(R"({ __type(name: "Staff") { fields { name } } })"));
  EXPECT_EQ(type.status, 200);
  // Only name is selected, so each field is an object with that single member and the whole object
  // can be searched for as text.
  EXPECT_NE(type.body.find(R"({"name":"id_google_sign_in"})"), std::string::npos) << type.body;
}

// ---- CORS ----------------------------------------------------------------------------

TEST_F(EndpointTest, QueryRepliesCarryCorsHeadersForAnOrigin) {
  Headers origin = {{"Origin", "http://elsewhere.example"}};
  // The order matters: the checks after the loop take the first reply and the fourth by index.
  std::vector<HttpResponse> replies = {
      GetQuery(port(), {{"query", "{ __typename }"}}, origin),
      PostQuery(port(), QueryBody("{ __typename }"), origin),
      PostQuery(port(), "", origin),                 // an error reply
      Request(port(), "OPTIONS", "/query", origin),  // no preflight: reaches the endpoint
  };
  for (const auto& r : replies) {
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << r.status << r.body;
    EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
    // Searched rather than compared, because Vary may name other headers as well.
    EXPECT_NE(r.Header("Vary").find("Origin"), std::string::npos);
  }
  EXPECT_EQ(replies[0].body, kTypename);
  EXPECT_EQ(replies[3].Header("Allow"), "OPTIONS, GET, POST");

  // Other methods get only Vary.
  HttpResponse put = Request(port(), "PUT", "/query", origin, "x");
  // The endpoint's own refusal shows that the filter lets a PUT through and merely leaves out the
  // header that would allow the origin.
  EXPECT_EQ(put.body, kTransportNotSupported);
  EXPECT_FALSE(put.HasHeader("Access-Control-Allow-Origin"));
  EXPECT_NE(put.Header("Vary").find("Origin"), std::string::npos);

  // A preflight is answered by the filter and never reaches the endpoint.
  HttpResponse pre = Request(port(), "OPTIONS", "/query",
                             {{"Origin", "http://elsewhere.example"},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "content-type,authorization"}});
  EXPECT_EQ(pre.status, 204);
  // Allow is what the endpoint adds to its OPTIONS reply, so its absence shows that the request
  // did not get there.
  EXPECT_FALSE(pre.HasHeader("Allow"));
  // The names were sent in lower case without a blank and come back in canonical case, separated
  // by a comma and a blank.
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  // Names just the method that was asked for, not the full list.
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "POST");
}

// ---- playground ----------------------------------------------------------------------

TEST_F(EndpointTest, PlaygroundAnswersEveryMethodWithTheHtmlPage) {
  HttpResponse get = Request(port(), "GET", "/");
  // An ASSERT, because this body is the reference for the comparisons below.
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(get.body.find("<title>GraphQL playground</title>"), std::string::npos);
  EXPECT_NE(get.body.find("Loading..."), std::string::npos);
  // The body is a query that /query would run, so getting the unchanged page shows that neither
  // the method nor the body has any influence here.
  for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
    HttpResponse r = Request(port(), method, "/", {{"Content-Type", "application/json"}},
                             QueryBody("{ __typename }"));
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8") << method;
    EXPECT_EQ(r.body, get.body) << method;
  }
  HttpResponse head = HeadRequest(port(), "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "text/html; charset=UTF-8");
  // HeadRequest puts whatever arrived after the head into body, so this checks that the server
  // sent none of the page.
  EXPECT_EQ(head.body, "");
  // The page is the same whatever the query string.
  EXPECT_EQ(Request(port(), "GET", "/?x=%zz;y").body, get.body);
}

TEST_F(EndpointTest, PlaygroundAnswersConnectWithAnOriginFormTarget) {
  // CONNECT normally names a host and port as its target; with the path / it must be routed like
  // any other method.
  HttpResponse r = Request(port(), "CONNECT", "/");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
}

}  // namespace
}  // namespace att::e2e
