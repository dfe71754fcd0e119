/*
 * Checks the GraphQL executable schema from document text to response JSON, usually comparing the
 * whole output text. The table kFakeFields forwards field calls to std::function members of a
 * Fake, which is the root value, so a test sets lambdas on fake_ and then calls Run. Run parses,
 * coerces variables, executes and serialises, but does not validate; the budget tests call the
 * validator themselves. The fixture starts without a scheduler, and tests about concurrency call
 * Build again with a pool before running anything. Under a pool, the fake and the locals its
 * lambdas capture are reached from several threads at once.
 */
#include "graph/generated/executable_schema.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graph/generated/work_pool_scheduler.h"
#include "lib/graphql/execution/test_pool.h"
#include "lib/graphql/language/limits.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/validate.h"
#include "pkg/log/log.h"
#include "tests/support/introspection_query.h"
#include "tests/support/json_fields.h"

namespace att::generated {
namespace {

using graphql::execution::OperationContext;
using graphql::execution::Response;
using graphql::execution::Scheduler;
namespace json = graphql::json;

using graphql::execution::TestPool;

model::Staff MakeStaff(std::string id) {
  model::Staff s;
  s.StaffID = id;
  s.Nip = "nip-" + id;
  s.Name = "Name " + id;
  s.Email = id + "@example.com";
  s.CompanyID = "7";
  s.IDGoogleSignIn = "g-" + id;
  return s;
}

// Resolvers whose behaviour each test sets; unset methods fail the test.
struct Fake {
  // Calling an empty std::function throws std::bad_function_call, so a resolver that a test forgot
  // to set shows up as a thrown error and not as a silent default.
  std::function<Result<model::Staff>(const std::string&)> search;
  std::function<Result<model::Staff>(const std::string&)> get_by_id;
  // Takes search, page and maxPerPage, in that order. The elements are optional so that a test can
  // place an absent record inside an otherwise good list.
  std::function<Result<std::vector<std::optional<model::Staff>>>(
      const std::optional<std::string>&, std::optional<int64_t>, std::optional<int64_t>)>
      list;
  std::function<Result<model::TransAbsensiCheckDistanceResponse>(
      const std::string&, const std::string&, const std::string&, const std::string&)>
      distance;
  std::function<Result<model::Staff>(const std::string&, const std::string&)> login;
  std::function<Result<model::LogoutResponse>(const std::string&, const std::string&)> logout;
  std::function<Result<model::TransAbsensiResponse>(const std::optional<std::string>&)> clock_in;
  std::function<Result<model::TransAbsensiResponse>(const model::ClockInput&)> clock_out;
  // Counts resolver calls from the Query rows that increment it, which lets a test prove that
  // nothing ran. It is atomic because root query fields may run on several pool threads at once.
  std::atomic<int> query_calls{0};
};

// The fake's table: each row calls the Fake that is the root value.
using graphql::execution::FieldCall;
// The source is handed out as const, but the rows must increment query_calls, hence the cast. It
// is legal because the object behind it is the fixture's non-const fake_.
Fake& F(FieldCall& c) { return const_cast<Fake&>(c.Source<Fake>()); }

// Rows read arguments by their position in the schema, not by name or by their order in the query.
// In staffListBySearch page is index 1 even when the query leaves out search, so reordering
// arguments in the schema means changing these indexes.
const RootField kFakeFields[] = {
    {"Query", "searchStaffByEmail",
     [](FieldCall& c) {
       ++F(c).query_calls;
       Complete(c, F(c).search(c.args().String(0)));
     }},
    {"Query", "staffGetByStaffId",
     [](FieldCall& c) {
       ++F(c).query_calls;
       Complete(c, F(c).get_by_id(c.args().String(0)));
     }},
    {"Query", "staffListBySearch",
     [](FieldCall& c) {
       ++F(c).query_calls;
       const auto& a = c.args();
       // The Opt accessors keep a missing argument distinguishable: an omitted argument and an
       // explicit null both arrive as nullopt, while 0 or an empty text would arrive as a value.
       Complete(c, F(c).list(a.OptString(0), a.OptInt(1), a.OptInt(2)));
     }},
    {"Query", "queryCheckDistance",
     [](FieldCall& c) {
       ++F(c).query_calls;
       const auto& a = c.args();
       Complete(c, F(c).distance(a.String(0), a.String(1), a.String(2), a.String(3)));
     }},
    {"Query", "queryCheckTimeAttendance",
     [](FieldCall& c) {
       // Answers with a constant, so there is no Fake member to set for this field, and
       // query_calls is left untouched.
       model::TransAbsensiCheckTimeAttendanceResponse r;
       r.Status = "OK";
       r.IsAbsenClockIn = "TRUE";
       Complete(c, Result<model::TransAbsensiCheckTimeAttendanceResponse>{r, std::nullopt});
     }},
    {"Mutation", "loginAttendance",
     [](FieldCall& c) { Complete(c, F(c).login(c.args().String(0), c.args().String(1))); }},
    {"Mutation", "logoutAttendance",
     [](FieldCall& c) { Complete(c, F(c).logout(c.args().String(0), c.args().String(1))); }},
    // The selfie as the executor coerced it, absent included.
    {"Mutation", "mutationClockInAttendance",
     [](FieldCall& c) { Complete(c, F(c).clock_in(c.args().OptString(5))); }},
    // The arguments as the services get them.
    {"Mutation", "mutationClockOutAttendance",
     [](FieldCall& c) { Complete(c, F(c).clock_out(ClockArgs(c.args()))); }},
};

// Owns the fake, the schema built over it and the record of caught exceptions. fake_ is declared
// before es_, so it is destroyed after the schema that was given its address.
class ExecutableSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(nullptr); }

  // Replaces es_ with a schema that uses the given scheduler. The scheduler is passed as a plain
  // pointer and stays owned by the caller, so it must be alive whenever Run is called. A failed
  // ASSERT leaves this function but not a test body that called it.
  void Build(Scheduler* scheduler) {
    auto es = ExecutableSchema::New({kFakeFields, nullptr, scheduler, &fake_});
    ASSERT_TRUE(es.has_value()) << es.error();
    es_ = std::move(*es);
  }

  // Runs `query` as the endpoint does (after validation) and returns the response JSON.
  std::string Run(const std::string& query, const std::string& variables = "{}",
                  bool introspection = true) {
    // The ASSERT macros return void and cannot be used in a function returning a string, so a
    // parse failure is recorded with EXPECT and followed by an explicit return of the empty text.
    auto doc = graphql::Parse(query);
    EXPECT_TRUE(doc.has_value()) << doc.error().message;
    if (!doc) return "";
    auto op = std::make_shared<OperationContext>();
    op->document = *doc;
    // Takes the first operation and ignores operation names, so a document passed to Run needs at
    // least one operation, and that one must come first.
    op->operation = (*doc)->operations()[0];
    json::ReadResult vars = json::Read(variables);
    EXPECT_TRUE(vars.ok()) << vars.error;
    // Coercion comes before execution. When it fails, the error response is returned at once and
    // Exec is not reached, which is why VariableCoercionFailures can expect zero resolver calls.
    auto coerced = graphql::execution::CoerceVariableValues(es_->Schema(), **doc, *op->operation,
                                                            std::move(vars.value.as_object()));
    if (!coerced)
      return graphql::execution::ResponseJson(graphql::execution::ErrorResponse({coerced.error()}));
    op->variables = std::move(*coerced);
    op->introspection = introspection;
    // Turns a thrown exception into the error the client sees. The exception's own text goes to
    // recovered_ while the response carries a fixed message, so a test can check both sides. Only
    // types derived from std::exception are caught here, so lambdas should throw those.
    op->recover = [this](const void*, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        // The hook may run on whichever thread ran the resolver, and parallel operations can throw
        // at the same moment, so the push needs the lock.
        std::lock_guard<std::mutex> lock(mu_);
        recovered_.push_back(ex.what());
      }
      return graphql::Error("internal system error");
    };
    auto handler = es_->Exec(op, Context::Background());
    // The first call must give the response and the second must give nothing. A missing response
    // is reported by EXPECT and then becomes the empty text, so the optional is not dereferenced
    // when empty.
    std::optional<Response> r = handler();
    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(handler().has_value()) << "a handler yields exactly one response";
    return r ? graphql::execution::ResponseJson(*r) : "";
  }

  Fake fake_;
  std::unique_ptr<ExecutableSchema> es_;
  // Guards appends to recovered_. Tests read the list without it, which works because they do so
  // after Run has returned.
  std::mutex mu_;
  std::vector<std::string> recovered_;
};

// Separates two cases that are easy to confuse: Name is set to the empty text and is written as
// "", while PhoneNumber is not set and is written as null.
TEST_F(ExecutableSchemaTest, StaffFieldsUnderSchemaNamesWithEmptyAndAbsentValues) {
  fake_.login = [](const std::string& email, const std::string& g) {
    model::Staff s = MakeStaff("1");
    s.Email = email;
    s.IDGoogleSignIn = g;
    s.Name = "";
    s.Token = "tok";
    return Result<model::Staff>{s, std::nullopt};
  };
  EXPECT_EQ(Run(R"(mutation { loginAttendance(email: "a@b.c", id_google_sign_in: "gid") {
                 staff_id name email phone_number token id_google_sign_in __typename } })"),
            R"({"data":{"loginAttendance":{"staff_id":"1","name":"","email":"a@b.c",)"
            R"("phone_number":null,"token":"tok","id_google_sign_in":"gid",)"
            R"("__typename":"Staff"}}})");
}

// The table has no row for __typename, so the executor must answer it itself, with or without an
// alias, and no resolver needs to be set.
TEST_F(ExecutableSchemaTest, TypenameAtEveryRoot) {
  EXPECT_EQ(Run("{ __typename t2: __typename }"),
            R"({"data":{"__typename":"Query","t2":"Query"}})");
  EXPECT_EQ(Run("mutation { __typename }"), R"({"data":{"__typename":"Mutation"}})");
}

TEST_F(ExecutableSchemaTest, WritesStringsWithMinimalEscapes) {
  fake_.search = [](const std::string&) {
    model::Staff s = MakeStaff("1");
    s.PhoneNumber = std::string(
        "a\tb\"c\x01"
        "d\\e\n\xC3\xA9");
    return Result<model::Staff>{s, std::nullopt};
  };
  EXPECT_EQ(Run(R"({ searchStaffByEmail(email: "x") { phone_number } })"),
            "{\"data\":{\"searchStaffByEmail\":{\"phone_number\":"
            "\"a\\tb\\\"c\\u0001d\\\\e\\n\xC3\xA9\"}}}");
}

// Each row: a document, what the resolvers do, and the full response.
struct NullCase {
  const char* name;
  const char* query;
  // Installs the resolver that the row needs on the fake just before its query runs.
  std::function<void(Fake&)> setup;
  const char* want;
};

TEST_F(ExecutableSchemaTest, NullPropagationAndMessages) {
  // The rows show how far a null climbs. A failed non-null root field turns the whole data into
  // null, while an object whose nullable fields are unset stays in place with null members. The
  // error path uses the response name, so an alias such as `out` appears instead of the field
  // name.
  const NullCase cases[] = {
      {"method returns neither record nor error",
       R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { name } })",
       [](Fake& f) { f.login = [](auto&, auto&) { return Result<model::Staff>{}; }; },
       R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
       R"("path":["loginAttendance"]}],"data":null})"},
      {"method error under an alias, record dropped",
       R"(mutation { out: logoutAttendance(email: "e", id_google_sign_in: "g") { status } })",
       [](Fake& f) {
         // Returns a record and an error together. The error must win: the record's "OK" may not
         // appear anywhere in the response.
         f.logout = [](auto&, auto&) {
           return Result<model::LogoutResponse>{model::LogoutResponse{"OK", "x"},
                                                Error("UPDATE_TOKEN_FAILED")};
         };
       },
       R"({"errors":[{"message":"UPDATE_TOKEN_FAILED","path":["out"]}],"data":null})"},
      {"absent list is empty", R"({ staffListBySearch { staff_id } })",
       [](Fake& f) {
         // A result with neither list nor error gives [], unlike a single record in the same
         // state, which is an error.
         f.list = [](auto&, auto, auto) {
           return Result<std::vector<std::optional<model::Staff>>>{};
         };
       },
       R"({"data":{"staffListBySearch":[]}})"},
      {"absent element nulls the list and data", R"({ staffListBySearch { staff_id } })",
       [](Fake& f) {
         // Only the middle of three elements is absent. Its zero-based index ends the path,
         // ["staffListBySearch",1], and the null then climbs from the element to the list and on
         // to data, so the two good records vanish as well.
         f.list = [](auto&, auto, auto) {
           return Result<std::vector<std::optional<model::Staff>>>{
               std::vector<std::optional<model::Staff>>{MakeStaff("1"), std::nullopt,
                                                        MakeStaff("3")},
               std::nullopt};
         };
       },
       R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
       R"("path":["staffListBySearch",1]}],"data":null})"},
      {"nullable fields never null their object",
       R"({ queryCheckDistance(M_StaffID: "1", M_CompanyID: "2", CurrentLatitude: "3",)"
       R"( CurrentLongitude: "4") { status message selfie unit } })",
       [](Fake& f) {
         f.distance = [](auto&, auto&, auto&, auto&) {
           return Result<model::TransAbsensiCheckDistanceResponse>{
               model::TransAbsensiCheckDistanceResponse{}, std::nullopt};
         };
       },
       R"({"data":{"queryCheckDistance":{"status":null,"message":null,"selfie":null,)"
       R"("unit":null}}})"},
  };
  for (const NullCase& c : cases) {
    // Clears what the previous row installed, so a row whose setup misses its resolver cannot pass
    // by using an old one.
    fake_.login = nullptr;
    fake_.logout = nullptr;
    fake_.list = nullptr;
    fake_.distance = nullptr;
    c.setup(fake_);
    EXPECT_EQ(Run(c.query), c.want) << c.name;
  }
}

TEST_F(ExecutableSchemaTest, MutationFieldsRunInOrderAndAllRunAfterANull) {
  std::vector<std::string> calls;
  // Fails the first field, which already settles that data will be null. The second must still
  // run, because a mutation field is called for its effect and not just for its output.
  fake_.login = [&](const std::string& e, auto&) {
    calls.push_back("login " + e);
    return Result<model::Staff>{std::nullopt, Error("INTERNAL_SERVER_ERROR")};
  };
  fake_.logout = [&](const std::string& e, auto&) {
    calls.push_back("logout " + e);
    return Result<model::LogoutResponse>{model::LogoutResponse{"OK", "bye"}, std::nullopt};
  };
  EXPECT_EQ(Run(R"(mutation {
        loginAttendance(email: "1", id_google_sign_in: "g") { name }
        logoutAttendance(email: "2", id_google_sign_in: "g") { status } })"),
            R"({"errors":[{"message":"INTERNAL_SERVER_ERROR","path":["loginAttendance"]}],)"
            R"("data":null})");
  // The response cannot show that logoutAttendance ran, as data is null, so the recorded calls are
  // the evidence for both the order and the completeness.
  EXPECT_EQ(calls, (std::vector<std::string>{"login 1", "logout 2"}));
}

TEST_F(ExecutableSchemaTest, QueryRootFieldsRunConcurrentlyAndWriteInOrder) {
  TestPool pool(4);
  Build(&pool);
  // Both calls must be inside the resolver at the same time to get past the rendezvous.
  std::mutex mu;
  // Both resolver calls wait here until two have arrived. If the executor ran the fields one after
  // the other, the first would find nobody to meet.
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> threads;
  fake_.distance = [&](const std::string& staff, auto&, auto&, auto&) {
    std::unique_lock<std::mutex> lock(mu);
    threads.insert(std::this_thread::get_id());
    ++arrived;
    cv.notify_all();
    // The predicate is checked before waiting, so the second arrival passes straight through even
    // though its notification came earlier. The time limit turns a serial executor into the answer
    // "alone" instead of a hang.
    bool both = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
    model::TransAbsensiCheckDistanceResponse r;
    r.Status = both ? "together" : "alone";
    r.Message = staff;
    return Result<model::TransAbsensiCheckDistanceResponse>{r, std::nullopt};
  };
  std::string q = R"({
      b: queryCheckDistance(M_StaffID: "B", M_CompanyID: "c", CurrentLatitude: "1",
                            CurrentLongitude: "2") { status message }
      __typename
      a: queryCheckDistance(M_StaffID: "A", M_CompanyID: "c", CurrentLatitude: "1",
                            CurrentLongitude: "2") { message status } })";
  // Both calls finish at about the same time, yet the output must follow the document: b,
  // __typename, a at the root, and within each object the order of its own selection, which
  // differs between b and a.
  EXPECT_EQ(Run(q), R"({"data":{"b":{"status":"together","message":"B"},"__typename":"Query",)"
                    R"("a":{"message":"A","status":"together"}}})");
  // Two resolver calls must have run on two distinct threads, and __typename adds none because it
  // does not reach the fake.
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the first runs on the caller";
}

TEST_F(ExecutableSchemaTest, ThrowingResolverIsRecoveredAtItsPath) {
  // The return type is spelled out because the body only throws, and deduction would give void,
  // which does not convert to the Result the member needs.
  fake_.search = [](const std::string&) -> Result<model::Staff> {
    throw std::runtime_error("boom");
  };
  fake_.get_by_id = [](const std::string& id) {
    return Result<model::Staff>{MakeStaff(id), std::nullopt};
  };
  EXPECT_EQ(Run(R"({ s: searchStaffByEmail(email: "x") { name } })"),
            R"({"errors":[{"message":"internal system error","path":["s"]}],"data":null})");
  // The response above hides "boom" behind the general message, and here the original text is
  // found in the hook's record.
  EXPECT_EQ(recovered_, std::vector<std::string>{"boom"});
}

TEST_F(ExecutableSchemaTest, ArgumentAndVariableCoercion) {
  // Each resolver appends what it received, so the list at the end compares the coerced values
  // with what the documents and variables contained, in call order.
  std::vector<std::string> seen;
  fake_.get_by_id = [&](const std::string& id) {
    seen.push_back("id=" + id);
    return Result<model::Staff>{MakeStaff(id), std::nullopt};
  };
  fake_.distance = [&](const std::string& a, const std::string& b, const std::string& c,
                       const std::string& d) {
    seen.push_back(a + "|" + b + "|" + c + "|" + d);
    return Result<model::TransAbsensiCheckDistanceResponse>{{}, std::nullopt};
  };
  fake_.list = [&](const std::optional<std::string>& s, std::optional<int64_t> p,
                   std::optional<int64_t> m) {
    seen.push_back(std::string("search=") + (s ? *s : "<absent>") +
                   " page=" + (p ? std::to_string(*p) : "<absent>") +
                   " max=" + (m ? std::to_string(*m) : "<absent>"));
    return Result<std::vector<std::optional<model::Staff>>>{};
  };
  // An integer literal is accepted for an ID and reaches the resolver as the text "42".
  Run("{ staffGetByStaffId(staff_id: 42) { staff_id } }");
  // A numeric variable keeps its spelling when it becomes an ID: 1e3 arrives as "1e3" and not as
  // "1000".
  Run(R"(query($id: ID!) { staffGetByStaffId(staff_id: $id) { staff_id } })", R"({"id": 1e3})");
  // A number given for a String also keeps its spelling, so the trailing zeros of -6.20000
  // survive. The JSON escape in "x\ty" is decoded, and the resolver sees a real tab.
  Run(R"(query($lat: String!, $s: String!) { queryCheckDistance(M_StaffID: $s,
         M_CompanyID: "c", CurrentLatitude: $lat, CurrentLongitude: "-6.2") { status } })",
      R"({"lat": -6.20000, "s": "x\ty"})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it arrives intact only if
  // integers are not passed through floating point. The text "12" is accepted for an Int and
  // becomes 12.
  Run(R"(query($p: Int, $m: Int) { staffListBySearch(page: $p, maxPerPage: $m) { nip } })",
      R"({"p": 9007199254740993, "m": "12"})");
  // Covers the ways of giving no value: search is a null variable, page a null literal, and
  // maxPerPage is left out. The resolver sees the three alike as absent.
  Run(R"(query($s: String) { staffListBySearch(search: $s, page: null) { nip } })",
      R"({"s": null})");
  Run(R"({ staffListBySearch(search: "ab", maxPerPage: 5) { nip } })");
  EXPECT_EQ(seen, (std::vector<std::string>{"id=42", "id=1e3", "x\ty|c|-6.20000|-6.2",
                                            "search=<absent> page=9007199254740993 max=12",
                                            "search=<absent> page=<absent> max=<absent>",
                                            "search=ab page=<absent> max=5"}));
}

TEST_F(ExecutableSchemaTest, OptionalSelfieArgument) {
  std::vector<std::string> seen;
  fake_.clock_in = [&](const std::optional<std::string>& selfie) {
    // Records the size and not the content, so a failure message does not print a text of 200 KB.
    seen.push_back(selfie ? "size " + std::to_string(selfie->size()) : "absent");
    return Result<model::TransAbsensiResponse>{model::TransAbsensiResponse{"OK", "m"},
                                               std::nullopt};
  };
  const char* q = R"(mutation($p: String) { mutationClockInAttendance(
      T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "2",
      T_TransactionCurrentLatitude: "3", T_TransactionCurrentLongitude: "4",
      T_TransactionCurrentDistance: "5", T_TransactionSelfiePhoto: $p, token: "t",
      isSelfie: "TRUE") { status message } })";
  // 200 * 1024 is 204800 characters, the number expected in the record below.
  std::string big(200 * 1024, 'Q');
  EXPECT_EQ(Run(q, "{}"),
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"m"}}})");
  Run(q, "{\"p\":\"" + big + "\"}");
  EXPECT_EQ(seen, (std::vector<std::string>{"absent", "size 204800"}));
}

// Each of the eight clock arguments reaches its own member of the record; an absent or
// null selfie is the empty text.
TEST_F(ExecutableSchemaTest, ClockArgumentsFillTheirRecordInOrder) {
  std::vector<std::string> seen;
  fake_.clock_out = [&](const model::ClockInput& in) {
    // The eight inputs all differ in text, so two members swapped in ClockArgs would change this
    // line. The separators also make an empty member visible as two bars in a row.
    seen.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", in.staff_id, in.company_id, in.latitude,
                               in.longitude, in.distance, in.selfie, in.token, in.is_selfie));
    return Result<model::TransAbsensiResponse>{model::TransAbsensiResponse{"OK", "m"},
                                               std::nullopt};
  };
  const char* q = R"(mutation($p: String) { mutationClockOutAttendance(
      T_TransactionM_StaffID: "s", T_TransactionM_CompanyID: "c",
      T_TransactionCurrentLatitude: "la", T_TransactionCurrentLongitude: "lo",
      T_TransactionCurrentDistance: "d", T_TransactionSelfiePhoto: $p, token: "t",
      isSelfie: "TRUE") { status } })";
  EXPECT_EQ(Run(q, R"({"p":"x,YQ=="})"),
            R"({"data":{"mutationClockOutAttendance":{"status":"OK"}}})");
  // An omitted variable and, in the next call, an explicit null both give an empty selfie here,
  // whereas the clock-in row above keeps absence as nullopt.
  Run(q, "{}");
  Run(q, R"({"p":null})");
  EXPECT_EQ(seen, (std::vector<std::string>{"s|c|la|lo|d|x,YQ==|t|TRUE", "s|c|la|lo|d||t|TRUE",
                                            "s|c|la|lo|d||t|TRUE"}));
}

// A row that names no field of the schema is a programming error caught at start.
TEST(ExecutableSchemaNew, RefusesARowTheSchemaLacks) {
  // Every entry is a table of exactly one row, so New meets a single fault at a time: a misspelt
  // field, a field that exists on Query but not on Mutation, and a type the schema does not have.
  // The resolvers are empty because construction fails before they could be called.
  const RootField cases[][1] = {
      {{"Query", "queryCheckDistanse", [](FieldCall&) {}}},
      {{"Mutation", "queryCheckDistance", [](FieldCall&) {}}},
      {{"Subscription", "queryCheckDistance", [](FieldCall&) {}}},
  };
  // Parallel to the cases: errors[i] is the text expected for cases[i], so the two arrays must be
  // kept in the same order.
  const char* errors[] = {
      "no field \"queryCheckDistanse\" on type \"Query\"",
      "no field \"queryCheckDistance\" on type \"Mutation\"",
      "no object type \"Subscription\" in the schema",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto es = ExecutableSchema::New({cases[i]});
    ASSERT_FALSE(es.has_value()) << i;
    EXPECT_EQ(es.error(), errors[i]);
  }
  // The counterpart to the refusals: the full fake table is accepted by the same short form of the
  // call, so the rows are what caused the failures.
  EXPECT_TRUE(ExecutableSchema::New({kFakeFields}).has_value());
}

TEST_F(ExecutableSchemaTest, VariableCoercionFailures) {
  struct Case {
    const char* query;
    const char* vars;
    // Spliced as it is into the expected JSON text, so quotation marks inside it are written
    // already escaped.
    const char* message;
  };
  // The rows cover missing, null and wrongly typed variables. The last Int row is well-formed JSON
  // but larger than the 64-bit maximum of 9223372036854775807, so it gets a message of its own,
  // different from the one for 1.5 or "seven".
  const Case cases[] = {
      {"query($e: String!) { searchStaffByEmail(email: $e) { name } }", "{}",
       R"(Variable \"$e\" of required type \"String!\" was not provided.)"},
      {"query($e: String!) { searchStaffByEmail(email: $e) { name } }", R"({"e":null})",
       R"(Variable \"$e\" of non-null type \"String!\" must not be null.)"},
      {"query($e: String!) { searchStaffByEmail(email: $e) { name } }", R"({"e":true})",
       R"(Variable \"$e\" got invalid value true; String cannot represent a non string value: true)"},
      {"query($p: Int) { staffListBySearch(page: $p) { name } }", R"({"p":1.5})",
       R"(Variable \"$p\" got invalid value 1.5; Int cannot represent non-integer value: 1.5)"},
      {"query($p: Int) { staffListBySearch(page: $p) { name } }", R"({"p":"seven"})",
       R"(Variable \"$p\" got invalid value \"seven\"; Int cannot represent non-integer value: \"seven\")"},
      {"query($p: Int) { staffListBySearch(page: $p) { name } }", R"({"p":99999999999999999999})",
       R"(Variable \"$p\" got invalid value 99999999999999999999; Int cannot represent non 64-bit signed integer value: 99999999999999999999)"},
      {"query($i: ID!) { staffGetByStaffId(staff_id: $i) { name } }", R"({"i":[1]})",
       R"(Variable \"$i\" got invalid value [1]; ID cannot represent value: [1])"},
  };
  for (const Case& c : cases) {
    // The location is that of the variable definition: in `query($e` the dollar sign is the
    // seventh character, so column 7 holds for every row. A new row must begin with `query($` as
    // well.
    std::string want = std::string(R"({"errors":[{"message":")") + c.message +
                       R"(","locations":[{"line":1,"column":7}],)"
                       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})";
    EXPECT_EQ(Run(c.query, c.vars), want) << c.query << " " << c.vars;
  }
  // Coercion failed each time, so none of the counting Query resolvers may have been called.
  EXPECT_EQ(fake_.query_calls.load(), 0);
}

TEST_F(ExecutableSchemaTest, DirectivesAndFragments) {
  fake_.get_by_id = [](const std::string& id) {
    return Result<model::Staff>{MakeStaff(id), std::nullopt};
  };
  // With yes true and no false, nip and name drop out, and so does the second spread of F.
  // Repeated fields merge into their first position, so the later email and staff_id add nothing.
  // The order left is staff_id, __typename, email, id_google_sign_in, company_id. The @defer
  // fragment is delivered in the same response and not as a later part.
  const char* q = R"(query($yes: Boolean!, $no: Boolean!) {
      staffGetByStaffId(staff_id: "5") {
        staff_id
        nip @skip(if: $yes)
        name @include(if: $no)
        ... { __typename email }
        ...F
        ...F @skip(if: true)
        ... on Staff @include(if: $yes) { company_id }
        ... @defer(label: "later") { staff_id company_id }
        email
      } }
      fragment F on Staff { id_google_sign_in staff_id })";
  EXPECT_EQ(Run(q, R"({"yes":true,"no":false})"),
            R"({"data":{"staffGetByStaffId":{"staff_id":"5","__typename":"Staff",)"
            R"("email":"5@example.com","id_google_sign_in":"g-5","company_id":"7"}}})");
}

TEST_F(ExecutableSchemaTest, IntrospectionOfTheRealSchema) {
  EXPECT_EQ(Run(R"({ __schema { description queryType { name } mutationType { name }
                     subscriptionType { name } directives { name isRepeatable } } })"),
            R"({"data":{"__schema":{"description":null,"queryType":{"name":"Query"},)"
            R"("mutationType":{"name":"Mutation"},"subscriptionType":null,"directives":[)"
            R"({"name":"defer","isRepeatable":false},{"name":"deprecated","isRepeatable":false},)"
            R"({"name":"include","isRepeatable":false},{"name":"skip","isRepeatable":false},)"
            R"({"name":"specifiedBy","isRepeatable":false}]}}})");
  // The types come out sorted by name, with the built-in scalars and the double-underscore types
  // included. A type added to the schema must be entered here in its sorted place.
  EXPECT_EQ(Run("{ __schema { types { name } } }"),
            R"({"data":{"__schema":{"types":[{"name":"Boolean"},{"name":"Float"},{"name":"ID"},)"
            R"({"name":"Int"},{"name":"LogoutResponse"},{"name":"Mutation"},{"name":"Query"},)"
            R"({"name":"Staff"},{"name":"String"},{"name":"TokenResponse"},)"
            R"({"name":"TransAbsensiCheckDistanceResponse"},)"
            R"({"name":"TransAbsensiCheckTimeAttendanceResponse"},)"
            R"({"name":"TransAbsensiResponse"},{"name":"__Directive"},)"
            R"({"name":"__DirectiveLocation"},{"name":"__EnumValue"},{"name":"__Field"},)"
            R"({"name":"__InputValue"},{"name":"__Schema"},{"name":"__Type"},)"
            R"({"name":"__TypeKind"}]}}})");
  // Fields, unlike types, keep an order that is not alphabetical, so this expectation has to list
  // them as the schema does.
  EXPECT_EQ(Run(R"({ __type(name: "Query") { kind description fields { name } } })"),
            R"({"data":{"__type":{"kind":"OBJECT","description":null,"fields":[)"
            R"({"name":"searchStaffByEmail"},{"name":"staffGetByStaffId"},)"
            R"({"name":"staffListBySearch"},{"name":"queryCheckDistance"},)"
            R"({"name":"queryCheckTimeAttendance"}]}}})");
  EXPECT_EQ(Run(R"({ __type(name: "Nope") { name } t: __type(name: "TokenResponse") { name } })"),
            R"({"data":{"__type":null,"t":{"name":"TokenResponse"}}})");
  std::string staff = Run(R"({ __type(name: "Staff") {
      fields(includeDeprecated: true) { name description isDeprecated deprecationReason
                                        args { name } type { kind name ofType { kind name } } }
      interfaces { name } possibleTypes { name } enumValues { name } inputFields { name }
      specifiedByURL } })");
  // The expected text is built field by field, since the fifteen entries differ only in their
  // name, scalar and nullability.
  std::string want = R"({"data":{"__type":{"fields":[)";
  const char* fields[] = {"staff_id",
                          "nip",
                          "name",
                          "email",
                          "phone_number",
                          "company_id",
                          "company_name",
                          "is_active",
                          "is_login",
                          "token",
                          "expired",
                          "id_google_sign_in",
                          "display_name_google_sign_in",
                          "created_at",
                          "last_updated_at"};
  for (const char* f : fields) {
    std::string name = f;
    bool id = name == "staff_id" || name == "company_id";
    // Both ID fields are non-null, and four String fields are too. The rest are nullable, and
    // changing a field's nullability in the schema means changing this condition.
    bool non_null =
        id || name == "nip" || name == "name" || name == "email" || name == "id_google_sign_in";
    // staff_id is the first entry, so it is the one without a comma in front.
    if (name != "staff_id") want += ",";
    want += R"({"name":")" + name +
            R"(","description":null,"isDeprecated":false,"deprecationReason":null,"args":[],)";
    std::string scalar = id ? "ID" : "String";
    // A non-null type is a nameless wrapper with the scalar inside ofType. A nullable one is the
    // scalar itself, with ofType null.
    if (non_null) {
      want += R"("type":{"kind":"NON_NULL","name":null,"ofType":{"kind":"SCALAR","name":")" +
              scalar + R"("}}})";
    } else {
      want += R"("type":{"kind":"SCALAR","name":")" + scalar + R"(","ofType":null}})";
    }
  }
  want += R"(],"interfaces":[],"possibleTypes":null,"enumValues":null,"inputFields":null,)"
          R"("specifiedByURL":null}}})";
  EXPECT_EQ(staff, want);
  // Searches for a fragment of the large answer: the selfie is the optional clock argument, so its
  // kind must be SCALAR directly and not NON_NULL around a scalar.
  EXPECT_EQ(Run(R"({ __type(name: "Mutation") { fields { name args { name defaultValue
                     type { kind ofType { name } } } } } })")
                    .find(R"({"name":"T_TransactionSelfiePhoto","defaultValue":null,)"
                          R"("type":{"kind":"SCALAR","ofType":null}})") != std::string::npos,
            true);
  // A default value is reported as GraphQL source text, so the string keeps its own quotation
  // marks, which are then escaped once more as JSON.
  EXPECT_EQ(Run(R"({ __type(name: "__Directive") { name } d: __schema { directives {
                     name args { name defaultValue } } } })")
                    .find(R"({"name":"deprecated","args":[{"name":"reason",)"
                          R"("defaultValue":"\"No longer supported\""}]})") != std::string::npos,
            true);
}

TEST_F(ExecutableSchemaTest, IntrospectionSwitchedOff) {
  // The two introspection fields fail separately, with one error each, and become null without
  // taking data with them. __typename still answers, as the switch does not cover it.
  EXPECT_EQ(
      Run("{ __typename __schema { description } __type(name: \"Staff\") { name } }", "{}", false),
      R"({"errors":[{"message":"introspection disabled","path":["__schema"]},)"
      R"({"message":"introspection disabled","path":["__type"]}],)"
      R"("data":{"__typename":"Query","__schema":null,"__type":null}})");
}

// A pool of two workers, every one of them blocked in a waiting group, still finishes:
// nested groups (operations on workers, concurrent root fields, lists of lists of
// elements) run their pending children themselves.
TEST_F(ExecutableSchemaTest, SaturatedPoolCompletes) {
  WorkPool pool(2);
  WorkPoolScheduler scheduler(pool);
  Build(&scheduler);
  fake_.list = [](auto&, auto, auto) {
    std::vector<std::optional<model::Staff>> v;
    // Twenty records in each of the six lists, next to six single lookups, give one operation
    // twelve root fields and many elements to spread over just two workers.
    for (int i = 0; i < 20; ++i) v.push_back(MakeStaff(std::to_string(i)));
    return Result<std::vector<std::optional<model::Staff>>>{v, std::nullopt};
  };
  fake_.search = [](const std::string& e) {
    return Result<model::Staff>{MakeStaff(e), std::nullopt};
  };
  std::string q = "{";
  for (int i = 0; i < 6; ++i) {
    q += " l" + std::to_string(i) + ": staffListBySearch { staff_id name }";
    q += " s" + std::to_string(i) + ": searchStaffByEmail(email: \"" + std::to_string(i) +
         "\") { email }";
  }
  q += " }";
  // Computed on the test's own thread while the workers are otherwise idle, as the reference for
  // the eight runs that compete for them.
  std::string expected = Run(q);
  // Makes sure the reference is a real answer, so that the comparisons at the end cannot pass on
  // eight copies of the same failure.
  ASSERT_NE(expected.find(R"("l5":[{"staff_id":"0","name":"Name 0"})"), std::string::npos);
  // Now run eight such operations as tasks of the same two-worker pool.
  constexpr int kOps = 8;
  std::vector<std::string> results(kOps);
  std::mutex mu;
  std::condition_variable finished;
  int done = 0;
  for (int i = 0; i < kOps; ++i) {
    // The index is captured by value because the loop changes it while tasks are still waiting.
    // Run itself is called outside the lock, as holding it there would make the operations run one
    // after another.
    pool.Submit([&, i] {
      std::string r = Run(q);
      std::lock_guard lock(mu);
      results[i] = std::move(r);
      ++done;
      finished.notify_all();
    });
  }
  std::unique_lock lock(mu);
  // The limit turns a deadlock into a failure. wait_for returns with the lock held, so reading
  // `done` for the message does not race with the workers.
  ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(30), [&] { return done == kOps; }))
      << "deadlocked: " << done << " of " << kOps << " finished";
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

// Many operations at once on a shared pool; run under TSan to check for data races.
TEST_F(ExecutableSchemaTest, ParallelOperationsAreIndependent) {
  TestPool pool(4);
  Build(&pool);
  fake_.list = [](const std::optional<std::string>& s, auto, auto) {
    std::vector<std::optional<model::Staff>> v;
    for (int i = 0; i < 5; ++i) v.push_back(MakeStaff(s.value_or("") + std::to_string(i)));
    // Removes the element at index 3, which later appears in the error path ["a",3]. Comparing an
    // empty optional with "bad" is simply false, so a call without a search is unaffected.
    if (s == "bad") v[3].reset();
    return Result<std::vector<std::optional<model::Staff>>>{v, std::nullopt};
  };
  fake_.search = [](const std::string& e) -> Result<model::Staff> {
    if (e == "throw") throw std::runtime_error("fail");
    return {MakeStaff(e), std::nullopt};
  };
  // Gives each of the twelve queries its own texts, so an answer mixed up between operations would
  // be noticed. Multiples of 3 contain an absent element, multiples of 4 throw, and 0 does both.
  // The numbers 1, 2, 5, 7, 10 and 11 succeed.
  auto query = [](int i) {
    std::string s = (i % 3 == 0) ? "bad" : "s" + std::to_string(i);
    std::string e = (i % 4 == 0) ? "throw" : "e" + std::to_string(i);
    return R"({ a: staffListBySearch(search: ")" + s + R"(") { staff_id }
               b: searchStaffByEmail(email: ")" +
           e + R"(") { email }
               c: staffListBySearch(search: "x") { nip } __typename })";
  };
  std::vector<std::string> want(12);
  // Runs the queries one at a time first, so that the parallel answers have something to be
  // compared with.
  for (int i = 0; i < 12; ++i) want[i] = Run(query(i));
  std::vector<std::thread> threads;
  std::vector<std::string> got(48);
  for (int t = 0; t < 48; ++t) {
    // Each thread writes its own element of a vector that was sized beforehand, so no lock is
    // needed. The 48 threads run every query four times.
    threads.emplace_back([&, t] { got[t] = Run(query(t % 12)); });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 48; ++t) {
    int i = t % 12;
    if (i % 3 == 0 || i % 4 == 0) {
      // Errors are recorded in no fixed order when fields run in parallel, so failing queries are
      // checked for their parts and not against the sequential answer.
      EXPECT_NE(got[t].find(R"("data":null)"), std::string::npos) << got[t];
      // Both errors are there, in whichever order the fields recorded them.
      if (i % 3 == 0) {
        EXPECT_NE(got[t].find(R"("path":["a",3])"), std::string::npos);
      }
      if (i % 4 == 0) {
        EXPECT_NE(got[t].find(R"("path":["b"])"), std::string::npos);
      }
    } else {
      EXPECT_EQ(got[t], want[i]);
    }
  }
}

// ---- Budgets --------------------------------------------------------------------------

std::vector<graphql::Error> ValidateText(const graphql::schema::Schema& s,
                                         const std::string& text) {
  // On a parse failure the result is empty, which looks like a valid document, but the EXPECT has
  // already marked the test as failed.
  auto doc = graphql::Parse(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  if (!doc) return {};
  return graphql::validation::Validate(s, **doc);
}

// The largest requests real clients send stay far inside every budget: the IDE's
// introspection query and a clock-in with a 10 MB selfie in its variables.
TEST_F(ExecutableSchemaTest, RealClientsStayFarInsideTheBudgets) {
  const std::string text(e2e::kIdeIntrospectionQuery);
  auto doc = graphql::Parse(text);
  ASSERT_TRUE(doc.has_value());
  // Run skips validation, so the query is validated here explicitly.
  EXPECT_TRUE(graphql::validation::Validate(es_->Schema(), **doc).empty());
  graphql::validation::OperationSize size =
      graphql::validation::MeasureOperation(**doc, *(*doc)->operations()[0]);
  std::string answer = Run(text);
  json::ReadResult read = json::Read(answer);
  ASSERT_TRUE(read.ok());
  const json::Value* data = json::Find(read.value.as_object(), "data");
  ASSERT_NE(data, nullptr);
  const size_t completed = e2e::FieldValues(*data);
  // Leaves out the nine characters of the envelope {"data":} to get the size of the data value
  // alone.
  const size_t data_bytes = answer.size() - std::string_view(R"({"data":})").size();
  std::printf("IDE introspection: depth %u, %llu fields selected, %zu completed, %zu bytes\n",
              size.depth, static_cast<unsigned long long>(size.fields), completed, data_bytes);
  RecordProperty("depth", std::to_string(size.depth));
  RecordProperty("fields_selected", std::to_string(size.fields));
  RecordProperty("fields_completed", std::to_string(completed));
  RecordProperty("data_bytes", std::to_string(data_bytes));
  // The factors set the required margin: a depth of 20, for example, needs a limit of at least
  // 200. The test therefore fails when a limit is lowered close to real use, well before clients
  // are refused.
  EXPECT_LE(size.depth * 10, graphql::kMaxSelectionDepth);
  EXPECT_LE(size.fields * 100, graphql::kMaxSelectedFields);
  // The introspection query asks for no field that has a row in the resolver table.
  EXPECT_EQ(size.resolver_root_fields, 0u);
  EXPECT_LE(completed * 10, graphql::kMaxCompletedFields);
  EXPECT_LE(data_bytes * 30, graphql::kMaxDataBytes);

  fake_.clock_in = [](const std::optional<std::string>& selfie) {
    model::TransAbsensiResponse r;
    r.Status = "OK";
    // Returns the length so that the response stays small while still proving that the whole
    // selfie arrived.
    r.Message = std::to_string(selfie ? selfie->size() : 0);
    return Result<model::TransAbsensiResponse>{r, std::nullopt};
  };
  // 10 << 20 is 10485760 characters, and the 23 of the prefix make 10485783. The text travels in
  // the variables, so the document that is parsed and validated stays short.
  const std::string selfie = "data:image/jpeg;base64," + std::string(10 << 20, 'A');
  const std::string clock_in =
      "mutation($selfie: String) { mutationClockInAttendance(T_TransactionM_StaffID: \"1\", "
      "T_TransactionM_CompanyID: \"2\", T_TransactionCurrentLatitude: \"0\", "
      "T_TransactionCurrentLongitude: \"0\", T_TransactionCurrentDistance: \"0\", "
      "T_TransactionSelfiePhoto: $selfie, token: \"t\", isSelfie: \"1\") { status message } }";
  EXPECT_TRUE(ValidateText(es_->Schema(), clock_in).empty());
  EXPECT_EQ(Run(clock_in, R"({"selfie":")" + selfie + R"("})"),
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":")" +
                std::to_string(selfie.size()) + R"("}}})");
}

// `{ __type(name: "__Type") { ...F0 } }` and fragments F0..F<n-1> that each nest the next
// two levels deeper (`fields { type { ... } }`), F<n> selecting `name`: n * 2 + 2 levels.
std::string TypeChain(int n) {
  // For n = 1 this gives __type, then fields and type from F0, then name from F1, which is 4
  // levels. The nesting comes entirely from fragments, so the depth shows only once they are
  // expanded.
  std::string q = R"({ __type(name: "__Type") { ...F0 } })";
  for (int i = 0; i < n; ++i) {
    q += " fragment F" + std::to_string(i) + " on __Type { fields { type { ...F" +
         std::to_string(i + 1) + " } } }";
  }
  q += " fragment F" + std::to_string(n) + " on __Type { name }";
  return q;
}

// The deepest document validation accepts runs on a worker of the service's work pool
// (whose threads have the default stack), and the next deeper one is refused.
TEST_F(ExecutableSchemaTest, DeepestAcceptedDocumentRunsOnAWorkerStack) {
  // A chain of 127 is 127 * 2 + 2 = 256 levels, exactly the limit. A chain of 128 has 258, as each
  // further fragment adds two levels.
  EXPECT_TRUE(ValidateText(es_->Schema(), TypeChain(127)).empty());
  auto errors = ValidateText(es_->Schema(), TypeChain(128));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rule, "SelectionDepthLimit");
  // es_ still has the null scheduler from SetUp, so the execution is offered no pool on which to
  // continue its nesting, and the single worker's stack is what gets tested.
  WorkPool pool(1);
  std::string answer;
  std::atomic<bool> done{false};
  pool.Submit([&] {
    answer = Run(TypeChain(127));
    done = true;
  });
  // The test relies on Stop returning after the submitted task has finished, and `done` confirms
  // it before the answer is read on this thread.
  pool.Stop();
  ASSERT_TRUE(done.load());
  // At each level one field of __Type has the type __Type itself (ofType) and goes on
  // down; the others' types are wrappers, which have no fields.
  EXPECT_EQ(answer.find("errors"), std::string::npos) << answer.substr(0, 300);
  // Counts the field lists that were really written, since a type without fields writes null there
  // and does not match. Fragments F0 to F126 select one such level each, which makes 127.
  size_t levels = 0;
  for (size_t at = answer.find(R"("fields":[)"); at != std::string::npos;
       at = answer.find(R"("fields":[)", at + 1)) {
    ++levels;
  }
  EXPECT_EQ(levels, 127u);
  // The innermost level, where F127 selects the name, must have been reached and not cut off.
  EXPECT_NE(answer.find(R"({"type":{"name":"__Type"}})"), std::string::npos);
}

// Each refusal and each stop is one line in the log.
TEST_F(ExecutableSchemaTest, BudgetsReportToTheLog) {
  // Has to exist before the two operations below, so that it sees both of their log lines.
  log::Capture capture;
  // The returned errors are ignored because the log line is what matters. The chain of 128 is one
  // step over the depth limit.
  ValidateText(es_->Schema(), TypeChain(128));
  std::string aliases;
  // A short document with a huge answer: Staff's fifteen fields alone would give 45000 aliased
  // names, and the other types add theirs. The error that replaces the response has no path, as it
  // concerns the response as a whole.
  for (int i = 0; i < 3000; ++i) aliases += " a" + std::to_string(i) + ": name";
  EXPECT_EQ(Run("{ __schema { types { fields {" + aliases + " } } } }"),
            R"({"errors":[{"message":"the response exceeds the limit of 1048576 bytes"}],)"
            R"("data":null})");
  // Exactly one line for each event, in the order they happened. A line repeated for every field
  // that was abandoned would break the comparison.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{
                "graphql: query refused: query is nested deeper than 256 levels after fragments "
                "are expanded",
                "graphql: operation stopped: the response exceeds the limit of 1048576 bytes"}));
}

}  // namespace
}  // namespace att::generated
