/*
 * Runs whole operations through the executor and compares the response with the expected JSON as
 * text, so the order of keys, errors, paths and locations all count. Query text goes through
 * RunQuery, which parses it, to RunOperation, which coerces the variables, executes with a fresh
 * response context and joins data and errors into one response. No step on that way validates the
 * document, so tests can hand the executor what validation would refuse. Resolvers read a World
 * passed as the root value; several tests repeat a query with and without a thread pool and expect
 * the same text. The counters of row values and texts are global, so a test that reads them sets
 * them to zero before its run.
 */
#include "lib/graphql/execution/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/graphql/execution/test_pool.h"
#include "lib/graphql/language/parser.h"

namespace graphql::execution {
namespace {

// A schema with what the service's schema lacks: interfaces, unions, enums, input
// objects, nested lists and arguments of every scalar kind; and lists and texts of any
// size, for the budgets.
constexpr std::string_view kSdl = R"(
interface Node { id: ID! }
type Pet implements Node { id: ID! name: String }
type Person implements Node {
  id: ID!
  name: String!
  pets: [Pet!]
  matrix: [[Int!]]
  echo(s: String, i: ID, n: Int, f: Float, b: Boolean, k: Kind, in: Filter, l: [Int]): String
  greet(name: String!, loud: Boolean = false): String
  strict: String!
  ownPath: String!
  late: String
}
union Thing = Pet | Person
enum Kind { CAT DOG @deprecated(reason: "gone") }
input Filter { a: Int! b: String = "d" }
type Query {
  person: Person
  things: [Thing]
  node: Node
  pets: [Pet!]!
  unbound: String
  rows(n: Int!): [Row!]!
  text(bytes: Int!): String!
}
type Row { i: Int! rows(n: Int!): [Row!]! text(bytes: Int!): String! }
type Mutation { touch: Int }
)";

struct PetRec {
  std::string id;
  // std::nullopt resolves to null, which the schema allows for Pet.name, so a pet without a name
  // causes no error.
  std::optional<std::string> name;
};
struct PersonRec {
  std::string id;
  std::string name;
  std::vector<PetRec> pets;
  // The elements are optional although the schema says Int!, so that a row can hold a null the
  // schema forbids.
  std::vector<std::vector<std::optional<int64_t>>> matrix;
};

// What the resolvers serve: one person and a mixed list of things.
struct World {
  // The expected texts of many tests spell these values out: pet "b" has no name, and the second
  // matrix row holds one null, which makes that row fail. A change here changes those texts.
  PersonRec person{"p1", "Ann", {{"a", "Rex"}, {"b", std::nullopt}}, {{1, 2}, {std::nullopt}}};
  std::vector<PetRec> pets{{"x", "X"}, {"y", "Y"}, {"z", "Z"}};
  // When set, Query.pets serves a three-element list whose step for element 1 throws, in place of
  // the pets above. No resolver of a pet's name takes part.
  bool throw_in_pet_name = false;
};

// Valid only in resolvers of root fields run with &world_ as the root value. Below the root the
// source is a record such as PersonRec, and the cast would read the wrong type.
const World& W(FieldCall& c) { return *static_cast<const World*>(c.source()); }

// Turns one matrix cell into a value; an empty optional becomes a null, which the element type
// Int! then rejects.
Resolved IntElement(const std::optional<int64_t>& v) {
  return v ? Resolved::Int(*v) : Resolved::Null();
}
// Serves as the element step of the outer matrix list: each row is itself a list, whose cells go
// through IntElement.
Resolved IntRow(const std::vector<std::optional<int64_t>>& row) {
  return VectorList<std::optional<int64_t>, &IntElement>::Of(row);
}

// Renders an argument slot as a kind prefix and its value, so the tests can tell an absent
// argument from a null one and the string "7" (s:7) from the number 7 (i:7).
std::string Describe(const ArgValue& v) {
  switch (v.kind) {
    case ArgValue::Kind::kAbsent:
      return "absent";
    case ArgValue::Kind::kNull:
      return "null";
    case ArgValue::Kind::kString:
      return "s:" + *v.str;
    case ArgValue::Kind::kEnum:
      return "e:" + *v.str;
    case ArgValue::Kind::kInt:
      return "i:" + std::to_string(v.int_value);
    case ArgValue::Kind::kFloat:
      return "f:" + std::to_string(v.float_value);
    case ArgValue::Kind::kBool:
      return v.bool_value ? "b:true" : "b:false";
    case ArgValue::Kind::kJson:
      return "j:" + json::ToString(v.json);
  }
  // Reached only by a kind outside the cases above.
  return "?";
}

// Calls of Row.i and of the text fields, from any thread (reset by each test).
std::atomic<int64_t> row_values{0};
// Tasks of a pool may add to these at the same time, hence atomics.
std::atomic<int64_t> texts{0};

// `n` rows, made up as they are read.
void CompleteRows(FieldCall& c) {
  // A list here is two functions over an opaque pointer: one gives the size, the other makes
  // element i on demand. The pointer leads to the requested count itself, so a list of 100000 rows
  // takes no memory for its elements.
  static const ListAccess kRows{
      [](const void* l) { return static_cast<size_t>(*static_cast<const int64_t*>(l)); },
      [](const void*, size_t) {
        // Row's resolvers do not read their source, so one static int can stand as the non-null
        // source of every row.
        static const int kRow = 0;
        return Resolved::Object(&kRow);
      }};
  // Arguments are read by their position in the schema, and n is the only one. The list refers to
  // this local by address, so its elements have to be read before Complete returns.
  const int64_t n = c.args().Int(0);
  c.Complete(Resolved::List(&n, &kRows));
}

// Gives a text of exactly `bytes` characters, all "x", so nothing in it needs escaping in JSON and
// its size in the response is the count plus two quotes. The count must not be negative.
void CompleteText(FieldCall& c) {
  // Relaxed order is enough, as the count guards no other data and is compared only after the run
  // has returned.
  texts.fetch_add(1, std::memory_order_relaxed);
  c.Complete(Resolved::String(std::string(static_cast<size_t>(c.args().Int(0)), 'x')));
}

// Query.unbound has no entry on purpose of the fault test: Create accepts a schema field without a
// resolver, and the fault comes when the field is run. Node and Thing have no entry either, since
// only object types can be bound.
std::vector<ObjectBinding> Bindings() {
  return {
      {"Query",
       {{"person", [](FieldCall& c) { c.Complete(Resolved::Object(&W(c).person)); }},
        {"node",
         [](FieldCall& c) {
           // The field's type is the interface Node, so the value has to name its concrete type;
           // type conditions and __typename below it are decided by that.
           c.Complete(Resolved::Object(&W(c).person, c.schema().FindType("Person")));
         }},
        {"pets",
         [](FieldCall& c) {
           if (W(c).throw_in_pet_name) {
             // Elements are shaped by a list whose element step fails.
             static const ListAccess kFailing{[](const void*) -> size_t { return 3; },
                                              [](const void*, size_t i) -> Resolved {
                                                // Element 1 throws while the list is being read,
                                                // before any field of that element runs, so the
                                                // failure belongs to the path ["pets",1].
                                                if (i == 1)
                                                  throw std::runtime_error("element broke");
                                                // Static, because the element is used through its
                                                // address after this step has returned.
                                                static const PetRec kPet{"ok", "fine"};
                                                return Resolved::Object(&kPet);
                                              }};
             // Neither function of kFailing looks at the list pointer, so null will do.
             return c.Complete(Resolved::List(nullptr, &kFailing));
           }
           c.Complete(VectorList<PetRec, &ObjectElement<PetRec>>::Of(W(c).pets));
         }},
        {"things",
         [](FieldCall& c) {
           // Members of a union name their concrete type.
           struct Entry {
             const void* ptr;
             const schema::NamedType* type;
           };
           // A pet, a null and a person, in this order; the tests rely on index 1 being the null.
           // The vector is local and passed by address, so it must be read before Complete
           // returns.
           std::vector<Entry> entries = {{&W(c).person.pets[0], c.schema().FindType("Pet")},
                                         {nullptr, nullptr},
                                         {&W(c).person, c.schema().FindType("Person")}};
           static const ListAccess kAccess{
               [](const void* l) { return static_cast<const std::vector<Entry>*>(l)->size(); },
               [](const void* l, size_t i) {
                 const Entry& e = (*static_cast<const std::vector<Entry>*>(l))[i];
                 // An entry without a pointer is a null element, which [Thing] allows, so it adds
                 // no error.
                 return e.ptr ? Resolved::Object(e.ptr, e.type) : Resolved::Null();
               }};
           c.Complete(Resolved::List(&entries, &kAccess));
         }},
        {"rows", &CompleteRows},
        {"text", &CompleteText}}},
      {"Row",
       {{"i",
         [](FieldCall& c) {
           row_values.fetch_add(1, std::memory_order_relaxed);
           c.Complete(Resolved::Int(7));
         }},
        {"rows", &CompleteRows},
        {"text", &CompleteText}}},
      {"Mutation", {{"touch", [](FieldCall& c) { c.Complete(Resolved::Int(1)); }}}},
      {"Pet", {MemberField<&PetRec::id>("id"), MemberField<&PetRec::name>("name")}},
      {"Person",
       {MemberField<&PersonRec::id>("id"),
        MemberField<&PersonRec::name>("name"),
        {"pets",
         [](FieldCall& c) {
           c.Complete(VectorList<PetRec, &ObjectElement<PetRec>>::Of(c.Source<PersonRec>().pets));
         }},
        {"matrix",
         [](FieldCall& c) {
           c.Complete(VectorList<std::vector<std::optional<int64_t>>, &IntRow>::Of(
               c.Source<PersonRec>().matrix));
         }},
        {"echo",
         [](FieldCall& c) {
           // Writes one word per declared argument, in schema order s, i, n, f, b, k, in, l, also
           // for those the query leaves out. The result has eight words: echo(s: null) gives
           // "null" and then "absent" seven times.
           std::string s;
           for (size_t i = 0; i < c.args().size(); ++i) {
             if (i > 0) s += " ";
             s += Describe(c.args()[i]);
           }
           c.Complete(Resolved::String(s));
         }},
        {"greet",
         [](FieldCall& c) {
           // Bool(1) reads as false for a null slot too, so "!" alone could not tell a null from
           // false. The slot is therefore described as well: loud given as null yields "hi x
           // (null)", left out it yields "hi Bo (b:false)" for the name "Bo".
           std::string s = "hi " + c.args().String(0);
           if (c.args().Bool(1)) s += "!";
           c.Complete(Resolved::String(s + " (" + Describe(c.args()[1]) + ")"));
         }},
        {"strict", [](FieldCall& c) { c.Fail("no strict value"); }},
        {"ownPath", [](FieldCall& c) { c.Fail(Error("elsewhere", Path{std::string("other")})); }},
        {"late", [](FieldCall&) { throw std::runtime_error("late failure"); }}}},
  };
}

// The response, as JSON text, of the first operation of `doc` on `executor`, with
// `variables` (a JSON object text) coerced first and introspection allowed; `root` is the
// root fields' source and `middleware` wraps every field.
std::string RunOperation(const Executor& executor, const ast::DocumentPtr& doc,
                         const std::string& variables, Scheduler* scheduler,
                         const void* root = nullptr, FieldMiddleware middleware = {}) {
  OperationContext op;
  op.document = doc;
  // Takes the first operation of the document; the operation name plays no part here.
  op.operation = doc->operations()[0];
  // `variables` must be the text of a JSON object. Defaults are filled in and the values checked
  // against the declared types in this step, before any resolver can run.
  auto vars = CoerceVariableValues(executor.schema(), *doc, *op.operation,
                                   json::Read(variables).value.as_object());
  // A variable that does not coerce ends the request here: Execute is not called, and the response
  // holds that one error and null data.
  if (!vars) return ResponseJson(ErrorResponse({vars.error()}));
  op.variables = std::move(*vars);
  op.introspection = true;
  op.field_middleware = std::move(middleware);
  // A new context for each run keeps the errors of one run out of the next. With both arguments
  // null, an exception thrown by a resolver shows up in the tests as "internal system error".
  ResponseContext rc(nullptr, nullptr);
  Response r;
  // Execute gives only the data; errors gather in `rc` meanwhile, so they must be read after this
  // call. An InternalFault passes through to the caller.
  r.data = executor.Execute({&op, &rc, nullptr, root, scheduler});
  r.errors = rc.Errors();
  return ResponseJson(r);
}

// RunOperation on `query`, which must parse ("" when it does not).
std::string RunQuery(const Executor& executor, const std::string& query,
                     const std::string& variables, Scheduler* scheduler, const void* root = nullptr,
                     FieldMiddleware middleware = {}) {
  auto doc = graphql::Parse(query);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  // EXPECT_TRUE only notes a failure and goes on, so this return is what keeps a failed parse from
  // being dereferenced. ASSERT_TRUE cannot be used in a function that returns a value.
  if (!doc) return "";
  return RunOperation(executor, *doc, variables, scheduler, root, std::move(middleware));
}

// Loads the schema and builds an executor for each test. GoogleTest makes a new fixture object per
// test, so changes a test makes to world_ or middleware_ do not reach the others.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::SchemaSource src{"test.graphql", std::string(kSdl)};
    auto loaded = schema::LoadSchema(std::span<const schema::SchemaSource>(&src, 1));
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use executor_
    // without checking it.
    ASSERT_TRUE(loaded.has_value()) << schema::LoadErrorText(loaded.error()[0]);
    auto bindings = Bindings();
    auto ex = Executor::Create(*loaded, bindings);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    executor_ = *ex;
  }

  std::string Run(const std::string& query, const std::string& variables = "{}",
                  Scheduler* scheduler = nullptr) {
    // The middleware is passed as a copy, so the one set on the fixture serves any number of runs
    // in a test.
    return RunQuery(*executor_, query, variables, scheduler, &world_, middleware_);
  }

  // Runs an already parsed document (as the endpoint runs a cached one).
  std::string RunDocument(const ast::DocumentPtr& doc, const std::string& variables = "{}",
                          Scheduler* scheduler = nullptr, const Executor* executor = nullptr) {
    // Null means the fixture's own executor; a test passes another to run one document on two.
    if (executor == nullptr) executor = executor_.get();
    return RunOperation(*executor, doc, variables, scheduler, &world_, middleware_);
  }

  std::shared_ptr<const Executor> executor_;
  // The root value of every run of this fixture, passed by address. It has to stay in place while
  // an operation runs, pool tasks included.
  World world_;
  // Empty unless a test sets it, and then fields are resolved directly.
  FieldMiddleware middleware_;
};

// A type condition may name the object type or an interface it implements: "... on Node" adds the
// id for the pet and the person alike, while "... on Pet" adds nothing to node, which is a person.
// The null element of things stays null without an error.
TEST_F(ExecutorTest, AbstractTypesAndTypeConditions) {
  EXPECT_EQ(Run(R"({ things { __typename ... on Node { id } ... on Pet { name }
                     ... on Person { name } }
                     node { __typename id ... on Pet { name } } })"),
            R"({"data":{"things":[{"__typename":"Pet","id":"a","name":"Rex"},null,)"
            R"({"__typename":"Person","id":"p1","name":"Ann"}],)"
            R"("node":{"__typename":"Person","id":"p1"}}})");
}

// The matrix has type [[Int!]]. The null cell at row 1, index 0 may not be null, so the null moves
// up to its row; rows are nullable, so it stops there and the row [1,2] survives. The pet without
// a name needs no error.
TEST_F(ExecutorTest, NestedListsPropagateToTheNearestNullablePosition) {
  EXPECT_EQ(
      Run("{ person { matrix pets { name } } }"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
      R"("path":["person","matrix",1,0]}],)"
      R"("data":{"person":{"matrix":[[1,2],null],"pets":[{"name":"Rex"},{"name":null}]}}})");
}

TEST_F(ExecutorTest, NonNullFailuresAndTheDuplicatePathCheck) {
  // The failure's own error sits at the field's path, so "must not be null" is left out;
  // an error recorded elsewhere does not suppress it. Either way the object goes null.
  EXPECT_EQ(Run("{ person { id strict } }"),
            R"({"errors":[{"message":"no strict value","path":["person","strict"]}],)"
            R"("data":{"person":null}})");
  EXPECT_EQ(Run("{ person { ownPath } }"),
            R"({"errors":[{"message":"elsewhere","path":["other"]},)"
            R"({"message":"must not be null","path":["person","ownPath"]}],)"
            R"("data":{"person":null}})");
}

TEST_F(ExecutorTest, EscapingFailuresAreRecovered) {
  // Person.late is nullable, so the failure costs only that field, and name, selected after it, is
  // still resolved.
  EXPECT_EQ(Run("{ person { late name } }"),
            R"({"errors":[{"message":"internal system error","path":["person","late"]}],)"
            R"("data":{"person":{"late":null,"name":"Ann"}}})");
  world_.throw_in_pet_name = true;
  TestPool pool(2);
  // The list is read on the calling thread in the first pass and with a pool in the second; both
  // must give one error at element 1 and an empty list.
  for (Scheduler* s : {static_cast<Scheduler*>(nullptr), static_cast<Scheduler*>(&pool)}) {
    EXPECT_EQ(Run("{ pets { id } }", "{}", s),
              R"({"errors":[{"message":"internal system error","path":["pets",1]}],)"
              R"("data":{"pets":[]}})");
  }
}

TEST_F(ExecutorTest, ArgumentCoercion) {
  struct Case {
    const char* args;
    const char* vars;
    const char* want;
  };
  // Each row gives the arguments of echo, the variables and the eight words expected. Row one
  // shows an Int literal taken for an ID (7 becomes s:7) and for a Float (2 becomes 2.000000). In
  // row two a JSON number given to a String variable keeps its text, 1.50, and "-12" is read as an
  // Int. In row three a nullable argument given a variable without a value is absent, not null.
  const Case cases[] = {
      {R"(s: "x", i: 7, n: -3, f: 2, b: true, k: DOG, in: {a: 1}, l: [1, $v])", R"({"v":2})",
       R"("s:x s:7 i:-3 f:2.000000 b:true e:DOG j:{\"a\":1} j:[1,2]")"},
      {"s: $s, i: $i, n: $n, f: $f", R"({"s":1.50,"i":"id","n":"-12","f":3})",
       R"("s:1.50 s:id i:-12 f:3.000000 absent absent absent absent")"},
      {"s: null, n: $missing", "{}", R"("null absent absent absent absent absent absent absent")"},
  };
  for (const Case& c : cases) {
    // All the variables are declared for every row; those a row does not supply simply have no
    // value.
    std::string q = std::string(
                        "query($v: Int, $s: String, $i: ID, $n: Int, $f: Float, "
                        "$missing: Int) { person { echo(") +
                    c.args + ") } }";
    EXPECT_EQ(Run(q, c.vars), std::string(R"({"data":{"person":{"echo":)") + c.want + "}}}")
        << c.args;
  }
  // Values of a kind no rule takes (validation would refuse them) fail at the argument,
  // as literals and as variables of another type alike; the arguments before it are not
  // reported.
  struct Bad {
    const char* args;
    const char* argument;  // the one that fails
    const char* message;
    const char* variables = "";  // declarations; their values are `values`
    const char* values = "{}";
  };
  // Literals are described by the kind they have in the query, variables by their JSON kind: 1.5
  // for an Int is "float is not an int" as a literal and "number is not an int" through a Float
  // variable. A wrong kind is reported at the path of the argument, such as ["person","echo","s"].
  const Bad bad[] = {
      {"s: true", "s", "bool is not a string"},
      {"i: 1.5", "i", "float is not a string"},
      {"n: \"7\"", "n", "string is not an int"},
      {"n: 1.5", "n", "float is not an int"},
      {"b: 1", "b", "int is not a bool"},
      {"f: CAT", "f", "enum is not a float"},
      {"k: \"DOG\"", "k", "string is not an enum value"},
      {"s: \"ok\", k: 1", "k", "int is not an enum value"},
      {"s: $b", "s", "bool is not a string", "$b: Boolean", R"({"b":true})"},
      {"i: $l", "i", "list is not a string", "$l: [Int]", R"({"l":[1]})"},
      {"n: $f", "n", "number is not an int", "$f: Float", R"({"f":1.5})"},
      {"f: $s", "f", "string is not a float", "$s: String", R"({"s":"1.5"})"},
      {"b: $s", "b", "string is not a bool", "$s: String", R"({"s":"true"})"},
      {"k: $b", "k", "bool is not an enum value", "$b: Boolean", R"({"b":false})"},
  };
  for (const Bad& c : bad) {
    // Rows with variables need the long form "query(...)"; the others use the short form, which
    // begins with the brace.
    std::string q = *c.variables != '\0' ? std::string("query(") + c.variables + ") " : "";
    // name is selected beside echo to show that only the failing field becomes null and the person
    // stays.
    EXPECT_EQ(Run(q + "{ person { name echo(" + c.args + ") } }", c.values),
              std::string(R"({"errors":[{"message":")") + c.message +
                  R"(","path":["person","echo",")" + c.argument +
                  R"("]}],"data":{"person":{"name":"Ann","echo":null}}})")
        << c.args;
  }
  // In a directive's argument it is the selection's error: at the path of the object, the
  // argument's name dropped.
  EXPECT_EQ(Run(R"({ person { id name @include(if: "yes") } })"),
            R"({"errors":[{"message":"string is not a bool","path":["person"]}],)"
            R"("data":{"person":null}})");
}

TEST_F(ExecutorTest, VariableCoercionOfCompositeInputs) {
  const char* q =
      "query($in: Filter, $k: Kind, $l: [Int]) { person { echo(in: $in, k: $k, l: $l) } }";
  // A lone value for a list variable becomes a list of one, so 4 arrives as [4]. An input object
  // given in a variable gets its defaults, so b is "d".
  EXPECT_EQ(
      Run(q, R"({"in":{"a":5},"k":"CAT","l":4})"),
      R"({"data":{"person":{"echo":"absent absent absent absent absent e:CAT j:{\"a\":5,\"b\":\"d\"} j:[4]"}}})");
  struct Case {
    const char* vars;
    const char* message;
    int column = 7;  // of the variable's definition
  };
  // An error in a variable is located at its definition in the query: $in begins at column 7, $k
  // at 20 and $l at 30. Changing the query text above moves these columns.
  const Case cases[] = {
      {R"({"in":{}})",
       R"(Variable \"$in\" got invalid value {}; Field \"a\" of required type \"Int!\" was not provided.)"},
      {R"({"in":{"a":1,"z":2}})",
       R"(Variable \"$in\" got invalid value { a: 1, z: 2 }; Field \"z\" is not defined by type \"Filter\".)"},
      {R"({"in":{"a":"x"}})",
       R"(Variable \"$in\" got invalid value \"x\" at \"in.a\"; Int cannot represent non-integer value: \"x\")"},
      {R"({"in":[1]})",
       R"(Variable \"$in\" got invalid value [1]; Expected type \"Filter\" to be an object.)"},
      {R"({"k":"BIRD"})",
       R"(Variable \"$k\" got invalid value \"BIRD\"; Value \"BIRD\" does not exist in \"Kind\" enum.)",
       20},
      {R"({"l":[1,true]})",
       R"(Variable \"$l\" got invalid value true at \"l[1]\"; Int cannot represent non-integer value: true)",
       30},
  };
  for (const Case& c : cases) {
    // Such a request ends before execution, so data is null and no path is given, only the
    // location and the validation code.
    EXPECT_EQ(Run(q, c.vars), std::string(R"({"errors":[{"message":")") + c.message +
                                  R"(","locations":[{"line":1,"column":)" +
                                  std::to_string(c.column) +
                                  R"(}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],)"
                                  R"("data":null})")
        << c.vars;
  }
}

// CoerceArgumentValues: a non-null argument without a value at run time is a field error,
// also where validation allows a nullable variable because it has a default: an explicit
// null overrides the default. The arguments of @skip and @include are coerced the same
// way. A field's argument fails at the field's path; a directive's `if` at the path of the
// object whose selection holds it (at the root: no path, and "data" is null). Nulls
// propagate from there; the errors are located at the argument's value.
TEST_F(ExecutorTest, NonNullArgumentsGivenNullAtRunTime) {
  // The messages stand as they appear inside JSON text, with escaped quotes, because they are
  // compared with the serialized response.
  constexpr const char* kNullName =
      R"(Argument \"name\" of non-null type \"String!\" must not be null.)";
  constexpr const char* kNullN = R"(Argument \"n\" of non-null type \"Int!\" must not be null.)";
  constexpr const char* kNullIf =
      R"(Argument \"if\" of non-null type \"Boolean!\" must not be null.)";
  struct Error {
    const char* path;  // JSON text; empty: no path
    int column;        // on line 1
  };
  struct Case {
    const char* name;
    const char* query;
    const char* variables;
    // Null in rows that expect no error; it is read only while the errors are written out.
    const char* message;  // of every error
    std::vector<Error> errors;
    const char* data;
  };
  // The raw strings use the delimiter ~ because some values contain a parenthesis followed by a
  // quote, as "hi Bo (b:false)" does, which would end a plain raw string. Columns point at the
  // argument's value: in the first query `$n` after `name: ` begins at column 42. Most rows differ
  // only in where the null is met and how far it may travel.
  const Case cases[] = {
      {"root field argument",
       R"~(query($n: String = "Pet") { __type(name: $n) { name } })~",
       R"~({"n":null})~",
       kNullName,
       {{R"~(["__type"])~", 42}},
       R"~({"__type":null})~"},
      {"root field argument, default",
       R"~(query($n: String = "Pet") { __type(name: $n) { name } })~",
       R"~({})~",
       nullptr,
       {},
       R"~({"__type":{"name":"Pet"}})~"},
      {"root non-null field nulls the data",
       R"~(query($n: Int = 1) { person { id } rows(n: $n) { i } })~",
       R"~({"n":null})~",
       kNullN,
       {{R"~(["rows"])~", 44}},
       R"~(null)~"},
      {"nested field argument",
       R"~(query($g: String = "Bo") { person { name greet(name: $g) } })~",
       R"~({"g":null})~",
       kNullName,
       {{R"~(["person","greet"])~", 54}},
       R"~({"person":{"name":"Ann","greet":null}})~"},
      {"nested field argument, default",
       R"~(query($g: String = "Bo") { person { name greet(name: $g) } })~",
       R"~({})~",
       nullptr,
       {},
       R"~({"person":{"name":"Ann","greet":"hi Bo (b:false)"}})~"},
      {"explicit null for a nullable argument with a default",
       R"~(query($l: Boolean = true, $s: String = "d") { person { greet(name: "x", loud: $l) echo(s: $s) } })~",
       R"~({"l":null,"s":null})~",
       nullptr,
       {},
       R"~({"person":{"greet":"hi x (null)","echo":"null absent absent absent absent absent absent absent"}})~"},
      {"@skip at the root",
       R"~(query($s: Boolean = true) { person { id } __typename @skip(if: $s) })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~()~", 64}},
       R"~(null)~"},
      {"@include at the root",
       R"~(query($s: Boolean = true) { __typename @include(if: $s) person { id } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~()~", 53}},
       R"~(null)~"},
      {"@skip at the root, default",
       R"~(query($s: Boolean = true) { person { id } __typename @skip(if: $s) })~",
       R"~({})~",
       nullptr,
       {},
       R"~({"person":{"id":"p1"}})~"},
      {"@skip in an object",
       R"~(query($s: Boolean = true) { person { id name @skip(if: $s) } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 56}},
       R"~({"person":null})~"},
      {"@include in a named fragment",
       R"~(query($s: Boolean = true) { person { ...F } } fragment F on Person { id @include(if: $s) })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 86}},
       R"~({"person":null})~"},
      {"@skip on a fragment spread",
       R"~(query($s: Boolean = false) { person { id ...F @skip(if: $s) } } fragment F on Person { name })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 57}},
       R"~({"person":null})~"},
      {"@include on an inline fragment",
       R"~(query($s: Boolean = true) { person { ... @include(if: $s) { id } } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 55}},
       R"~({"person":null})~"},
      {"@skip on an inline fragment with a type condition",
       R"~(query($s: Boolean = false) { person { ... on Person @skip(if: $s) { id } } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 63}},
       R"~({"person":null})~"},
      {"inline fragment, default",
       R"~(query($s: Boolean = false) { person { ... on Person @skip(if: $s) { id } } })~",
       R"~({})~",
       nullptr,
       {},
       R"~({"person":{"id":"p1"}})~"},
      {"list of non-null objects: the first element, then the list",
       R"~(query($s: Boolean = true) { person { id pets { id name @skip(if: $s) } } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person","pets",0])~", 66}},
       R"~({"person":{"id":"p1","pets":null}})~"},
      {"non-null list at the root",
       R"~(query($s: Boolean = true) { pets { id @include(if: $s) } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["pets",0])~", 52}},
       R"~(null)~"},
      {"nullable elements fail one by one, a null one not at all",
       R"~(query($s: Boolean = true) { things { ... on Node { id @skip(if: $s) } } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["things",0])~", 65}, {R"~(["things",2])~", 65}},
       R"~({"things":[null,null,null]})~"},
      {"a null object has no selection to collect",
       R"~(query($s: Boolean = true) { __type(name: "Nope") { name @skip(if: $s) } })~",
       R"~({"s":null})~",
       nullptr,
       {},
       R"~({"__type":null})~"},
      {"a null inside __schema stops at __schema: the root is never nulled by it",
       R"~(query($s: Boolean = true) { __typename __schema { queryType { name @skip(if: $s) } } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["__schema","queryType"])~", 78}},
       R"~({"__typename":"Query","__schema":null})~"},
      {"@skip is looked at first",
       R"~(query($s: Boolean = true) { person { id name @include(if: $s) @skip(if: true) } })~",
       R"~({"s":null})~",
       nullptr,
       {},
       R"~({"person":{"id":"p1"}})~"},
      {"@skip is looked at first and fails",
       R"~(query($s: Boolean = true) { person { id name @include(if: false) @skip(if: $s) } })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 76}},
       R"~({"person":null})~"},
      {"a fragment spread again is passed over, its directive unread",
       R"~(query($s: Boolean = true) { person { ...F ...F @skip(if: $s) } } fragment F on Person { id })~",
       R"~({"s":null})~",
       nullptr,
       {},
       R"~({"person":{"id":"p1"}})~"},
      {"a skipped spread leaves its fragment to a later one",
       R"~(query($s: Boolean = true) { person { ...F @skip(if: true) ...F @include(if: $s) } } fragment F on Person { id })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~(["person"])~", 77}},
       R"~({"person":null})~"},
      {"mutation root",
       R"~(mutation($s: Boolean = true) { touch @skip(if: $s) })~",
       R"~({"s":null})~",
       kNullIf,
       {{R"~()~", 48}},
       R"~(null)~"},

  };
  for (const Case& c : cases) {
    // Builds the text in the order the response uses: errors before data and left out when there
    // are none, and within an error the message, then the path if it has one, then the location.
    std::string want = "{";
    if (!c.errors.empty()) {
      want += R"("errors":[)";
      for (size_t i = 0; i < c.errors.size(); ++i) {
        const Error& e = c.errors[i];
        if (i > 0) want += ",";
        want += std::string(R"({"message":")") + c.message + "\"";
        if (*e.path != '\0') want += std::string(R"(,"path":)") + e.path;
        want += R"(,"locations":[{"line":1,"column":)" + std::to_string(e.column) + "}]}";
      }
      want += "],";
    }
    want += std::string(R"("data":)") + c.data + "}";
    // A run without a scheduler, so list elements are taken in order and several errors come in a
    // fixed order, such as things 0 before things 2.
    EXPECT_EQ(Run(c.query, c.variables), want) << c.name;
  }
}

// The selections under a directive with a variable are collected on every run, and a run
// that fails caches nothing: the same document fails and succeeds as each run's
// variables say, at the root and below it.
TEST_F(ExecutorTest, FailedCollectionsAreNotCached) {
  // $s steers two selections at once: true hides name and shows x, false does the reverse, and
  // null fails the root selection at x before person is run. That is why the error has no path and
  // points at column 90.
  auto doc = graphql::Parse(
      R"(query($s: Boolean = false) { person { id name @skip(if: $s) } x: __typename @include(if: $s) })");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const std::string kFails =
      R"({"errors":[{"message":"Argument \"if\" of non-null type \"Boolean!\" must not be )"
      R"(null.","locations":[{"line":1,"column":90}]}],"data":null})";
  // The failing run comes first, on a document with nothing kept yet, and again after two good
  // runs. A kept failure would break the second run, and fields kept from a good run would break
  // the fourth.
  const std::pair<const char*, std::string> runs[] = {
      {R"({"s":null})", kFails},
      {R"({"s":true})", R"({"data":{"person":{"id":"p1"},"x":"Query"}})"},
      {"{}", R"({"data":{"person":{"id":"p1","name":"Ann"}}})"},
      {R"({"s":null})", kFails},
      {R"({"s":true})", R"({"data":{"person":{"id":"p1"},"x":"Query"}})"},
  };
  for (const auto& [variables, want] : runs) {
    EXPECT_EQ(RunDocument(*doc, variables), want) << variables;
  }
  // Here the root selection is free of variables and succeeds; the failure lies in the selection
  // of the pets. Pet is non-null in the list, so the null moves from element 0 to pets, which may
  // be null.
  auto nested =
      graphql::Parse(R"(query($s: Boolean = false) { person { id pets { id @skip(if: $s) } } })");
  ASSERT_TRUE(nested.has_value());
  // Two rounds, so that a good run is followed by a failing one as well as the other way round.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunDocument(*nested, R"({"s":null})"),
              R"({"errors":[{"message":"Argument \"if\" of non-null type \"Boolean!\" must not )"
              R"(be null.","path":["person","pets",0],"locations":[{"line":1,"column":62}]}],)"
              R"("data":{"person":{"id":"p1","pets":null}}})");
    EXPECT_EQ(RunDocument(*nested, "{}"),
              R"({"data":{"person":{"id":"p1","pets":[{"id":"a"},{"id":"b"}]}}})");
  }
}

// What validation refuses but a document that skipped it could still ask: a non-null
// argument that is missing, or given a variable that has no value and no default.
TEST_F(ExecutorTest, NonNullArgumentsWithoutAnyValue) {
  // The missing argument has no value to point at, so the error is located at the field: rows
  // begins at column 17. As rows is non-null, the whole data becomes null and the person is lost
  // with it.
  EXPECT_EQ(Run("{ person { id } rows { i } }"),
            R"({"errors":[{"message":"Argument \"n\" of required type \"Int!\" was not provided.",)"
            R"("path":["rows"],"locations":[{"line":1,"column":17}]}],"data":null})");
  // Here there is a value, the variable, so the location is `$v` at column 52. With no value and
  // no default the message differs from that of an explicit null.
  EXPECT_EQ(Run("query($v: Boolean) { person { id name @include(if: $v) } }"),
            R"({"errors":[{"message":"Argument \"if\" of required type \"Boolean!\" was )"
            R"(provided the variable \"$v\" which was not provided a runtime value.",)"
            R"("path":["person"],"locations":[{"line":1,"column":52}]}],"data":{"person":null}})");
}

TEST_F(ExecutorTest, EnumIntrospectionAndDeprecation) {
  // DOG is deprecated and appears only when includeDeprecated is true. The fields of an enum are
  // null, not an empty list.
  EXPECT_EQ(
      Run(R"({ __type(name: "Kind") { enumValues { name } all: enumValues(includeDeprecated: true) {
                     name isDeprecated deprecationReason } fields { name } } })"),
      R"({"data":{"__type":{"enumValues":[{"name":"CAT"}],"all":[)"
      R"({"name":"CAT","isDeprecated":false,"deprecationReason":null},)"
      R"({"name":"DOG","isDeprecated":true,"deprecationReason":"gone"}],"fields":null}}})");
  // The default value is given as GraphQL source text, so the string d keeps its quotes and they
  // are escaped again in JSON. An interface that implements nothing has an empty list of
  // interfaces.
  EXPECT_EQ(Run(R"({ __type(name: "Node") { possibleTypes { name } interfaces { name } }
                     f: __type(name: "Filter") { inputFields { name defaultValue } } })"),
            R"({"data":{"__type":{"possibleTypes":[{"name":"Pet"},{"name":"Person"}],)"
            R"("interfaces":[]},"f":{"inputFields":[{"name":"a","defaultValue":null},)"
            R"({"name":"b","defaultValue":"\"d\""}]}}})");
}

TEST_F(ExecutorTest, FieldsWithoutResolverAreInternalFaults) {
  // A missing resolver is not a field error: the exception leaves Execute and no response is made.
  EXPECT_THROW(Run("{ unbound }"), InternalFault);
  TestPool pool(2);
  // unbound is the second root field and so runs as a task of the pool; its fault has to be
  // carried from there to the thread that called Execute.
  EXPECT_THROW(Run("{ person { name } unbound }", "{}", &pool), InternalFault);
}

TEST_F(ExecutorTest, UnsupportedOperation) {
  // The schema has no subscription type. The operation gets this far only because nothing
  // validated it, and it is refused by its kind before any field is looked up.
  EXPECT_EQ(Run("subscription { touch }"),
            R"({"errors":[{"message":"unsupported GraphQL operation"}],"data":null})");
}

TEST_F(ExecutorTest, MiddlewareWrapsEveryField) {
  std::atomic<int> calls{0};
  // The lambda holds a reference to the local counter, so it may be called only while this test
  // runs. Skipping next() replaces the resolver: the pet's name is completed here and its own
  // resolver does not run.
  middleware_ = [&](FieldCall& call, FunctionRef<void()> next) {
    ++calls;
    // Checks the parent type as well as the field, since Person has a field called name too.
    if (call.field().name == "name" && call.parent_type().name() == "Pet") {
      return call.Complete(Resolved::String("wrapped"));
    }
    next();
  };
  EXPECT_EQ(Run("{ person { id pets { name } } }"),
            R"({"data":{"person":{"id":"p1","pets":[{"name":"wrapped"},{"name":"wrapped"}]}}})");
  // person, id and pets once each, and name once for each of the two pets. The wrapped names count
  // too, as the counter is raised before the check.
  EXPECT_EQ(calls.load(), 5);
}

TEST_F(ExecutorTest, HandlerRunsOnce) {
  auto doc = graphql::Parse("mutation { touch }");
  ASSERT_TRUE(doc.has_value());
  auto op = std::make_shared<OperationContext>();
  op->document = *doc;
  op->operation = (*doc)->operations()[0];
  // The handler shares ownership of the operation context but has only the address of world_,
  // which must therefore live until the first call.
  ResponseHandler h = executor_->Exec(op, nullptr, &world_, nullptr);
  std::optional<Response> r = h();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->data, R"({"touch":1})");
  // The second call gives nothing instead of touching the data again.
  EXPECT_FALSE(h().has_value());
}

}  // namespace
}  // namespace graphql::execution

namespace graphql::execution {
namespace {

// A chain of 5,000 fragments, each spreading the next, is valid; collecting it must not
// run out of stack.
TEST_F(ExecutorTest, LongFragmentChain) {
  constexpr int kChain = 5000;
  std::string q = "{ ...F0 }";
  for (int i = 0; i < kChain; ++i) {
    q += " fragment F" + std::to_string(i) + " on Query { ";
    // Fragment i spreads i + 1; the last, F4999, has no successor and holds the only real field.
    q += i + 1 < kChain ? "...F" + std::to_string(i + 1) : std::string("person { id }");
    q += " }";
  }
  // The chain adds no levels to the result: spreads do not count as nesting of fields, only person
  // and id do.
  EXPECT_EQ(Run(q), R"({"data":{"person":{"id":"p1"}}})");
}

// The executor keeps the collected fields of a document's selections with the document
// and reuses them on every later run. Selections under @skip/@include with a variable
// must still follow each run's variables, at the root, in nested objects, in list
// elements and in fragments.
constexpr std::string_view kVaryingQuery = R"(
  query($hide: Boolean!, $more: Boolean!) {
    person {
      id
      name @skip(if: $hide)
      pets @include(if: $more) { id name @skip(if: $hide) }
      ...Extra @include(if: $more)
      fixed: name @skip(if: false)
      never: id @include(if: false)
    }
    again: person @skip(if: $hide) { id }
  }
  fragment Extra on Person { extra: id }
)";

// Variables for kVaryingQuery; both are declared non-null, so each run has to give both.
std::string VaryingVariables(bool hide, bool more) {
  return std::string(R"({"hide":)") + (hide ? "true" : "false") + R"(,"more":)" +
         (more ? "true" : "false") + "}";
}

// Builds the expected answer by hand, in the order of the query's fields. For hide false and more
// true the person is id, name, pets with their names, extra and fixed, followed by again at the
// root. `never` is excluded by a literal and appears in no answer.
std::string VaryingExpected(bool hide, bool more) {
  std::string person = R"({"id":"p1")";
  if (!hide) person += R"(,"name":"Ann")";
  if (more) {
    person += hide ? R"(,"pets":[{"id":"a"},{"id":"b"}])"
                   : R"(,"pets":[{"id":"a","name":"Rex"},{"id":"b","name":null}])";
    person += R"(,"extra":"p1")";
  }
  person += R"(,"fixed":"Ann"})";
  std::string data = R"({"person":)" + person;
  if (!hide) data += R"(,"again":{"id":"p1"})";
  return R"({"data":)" + data + "}}";
}

TEST_F(ExecutorTest, CachedFieldsFollowEachRunsVariables) {
  auto doc = graphql::Parse(std::string(kVaryingQuery));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  // Each of the four combinations comes twice, with others in between, so fields kept from one run
  // would show up as a wrong answer in a later one.
  const bool kRuns[][2] = {{false, false}, {true, true}, {false, true}, {true, false},
                           {false, false}, {true, true}, {true, false}, {false, true}};
  for (const auto& run : kRuns) {
    EXPECT_EQ(RunDocument(*doc, VaryingVariables(run[0], run[1])), VaryingExpected(run[0], run[1]))
        << "hide " << run[0] << " more " << run[1];
  }
}

// Arguments that are literals only are coerced once and kept with the cached fields;
// a variable anywhere inside a value (here in a list and an input object) keeps them
// per run, and a literal that fails fails on every run.
TEST_F(ExecutorTest, CachedArgumentsFollowVariablesInsideValues) {
  // The four aliases call the same field with different kinds of arguments: literals only, a
  // variable inside a list, a variable inside an input object, and a literal that cannot coerce.
  auto doc = graphql::Parse(
      R"(query($v: Int, $b: String) { person {
           lit: echo(s: "x", l: [1, 2], in: {a: 1})
           inList: echo(l: [1, $v])
           inObject: echo(in: {a: 1, b: $b})
           bad: echo(f: CAT) } })");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  for (int v : {5, 6, 7}) {
    std::string n = std::to_string(v);
    // Only inList and inObject change with v. The error's path uses the alias,
    // ["person","bad","f"], and it has to come back on all three runs.
    EXPECT_EQ(RunDocument(*doc, R"({"v":)" + n + R"(,"b":"s)" + n + R"("})"),
              R"({"errors":[{"message":"enum is not a float","path":["person","bad","f"]}],)"
              R"("data":{"person":{)"
              R"("lit":"s:x absent absent absent absent absent j:{\"a\":1} j:[1,2]",)"
              R"("inList":"absent absent absent absent absent absent absent j:[1,)" +
                  n +
                  R"(]",)"
                  R"("inObject":"absent absent absent absent absent absent j:{\"a\":1,\"b\":\"s)" +
                  n + R"(\"} absent","bad":null}}})");
  }
}

TEST_F(ExecutorTest, CachedFieldsStayWithTheirExecutor) {
  // A second executor over another schema with the same type names: each must run the
  // document with its own fields and resolvers, whichever ran it first.
  schema::SchemaSource src{"other.graphql",
                           "type Query { person: Person } type Person { id: ID! name: String }"};
  auto loaded = schema::LoadSchema(std::span<const schema::SchemaSource>(&src, 1));
  ASSERT_TRUE(loaded.has_value()) << schema::LoadErrorText(loaded.error()[0]);
  std::vector<ObjectBinding> bindings = {
      {"Query", {{"person", [](FieldCall& c) { c.Complete(Resolved::Object(&W(c).person)); }}}},
      {"Person",
       {{"id", [](FieldCall& c) { c.Complete(Resolved::String("other")); }},
        MemberField<&PersonRec::name>("name")}}};
  auto other = Executor::Create(*loaded, bindings);
  ASSERT_TRUE(other.has_value()) << other.error();
  auto doc = graphql::Parse("{ person { id name } }");
  ASSERT_TRUE(doc.has_value());
  // The two executors take turns on one document, twice: the first round lets each collect its
  // fields, the second shows that neither picks up the other's.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunDocument(*doc), R"({"data":{"person":{"id":"p1","name":"Ann"}}})");
    EXPECT_EQ(RunDocument(*doc, "{}", nullptr, other->get()),
              R"({"data":{"person":{"id":"other","name":"Ann"}}})");
  }
}

// Many threads run fresh documents at once (so that they race to fill the caches), with
// list elements on a pool as well; run under TSan by the thread-sanitizer build.
TEST_F(ExecutorTest, CachedFieldsAreSharedAcrossThreads) {
  // One pool serves all the threads at once, so tasks of different operations are mixed in it.
  TestPool pool(4);
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  constexpr int kRunsPerThread = 8;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    // A new document each round, because the fields are kept with the document and the race to
    // collect them happens only while it is fresh.
    auto parsed = graphql::Parse(std::string(kVaryingQuery));
    ASSERT_TRUE(parsed.has_value());
    const ast::DocumentPtr doc = *parsed;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread reports in and spins until all eight are there, so that their first runs
        // overlap. The number of threads started must equal kThreads, or the loop would not end.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kRunsPerThread; ++i) {
          // The two low bits of t + i pick the combination, so threads running the same i differ.
          // For t = 1 and i = 2 the sum is 3 and both are true; in eight runs a thread goes
          // through each combination twice.
          bool hide = ((t + i) & 1) != 0;
          bool more = ((t + i) & 2) != 0;
          // Odd runs use the pool and even ones do not, so both ways of shaping lists share the
          // kept fields.
          Scheduler* scheduler = (i & 1) != 0 ? &pool : nullptr;
          if (RunDocument(doc, VaryingVariables(hide, more), scheduler) !=
              VaryingExpected(hide, more)) {
            // Counted in an atomic and checked once after the last join, instead of asserting
            // inside the threads.
            failures.fetch_add(1);
          }
        }
      });
    }
    // The threads use doc and ready by reference, so they must end before the round does.
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace graphql::execution

namespace graphql::execution {
namespace {

constexpr std::string_view kTooManyFields =
    R"({"errors":[{"message":"the response exceeds the limit of 100000 fields"}],"data":null})";
constexpr std::string_view kTooManyBytes =
    R"({"errors":[{"message":"the response exceeds the limit of 1048576 bytes"}],)"
    R"("data":null})";

// Counts the places where `what` begins; the search goes on one character after each hit, so
// overlapping places count too.
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Just inside and just outside each budget. The documents with smaller lists also run
// with their lists and root fields as tasks of a pool, whose strands count apart and must
// still add up exactly.
TEST_F(ExecutorTest, BudgetOfFieldsAndBytesJustInsideAndOutside) {
  struct Case {
    std::string query;
    size_t fields;  // completed when within the budget; 0: over it
    // False for the lists of about 100000 rows, which then run on the calling thread only.
    bool on_pool = true;
    std::string_view over = kTooManyFields;
  };
  // aliases(2) gives " a0: i a1: i". The keys differ, so the fields are not merged and each one is
  // completed and counted.
  auto aliases = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + ": i";
    return s;
  };
  // 1 + 1000 * 99 fields, and 1 + 100 * (1 + 99 * 10).
  const std::string wide = "a: rows(n: 1000) {" + aliases(99) + " }";
  // 99101 fields: d, then for each of 100 rows the inner list and its 99 times 10 values. rows(n:
  // 898) adds 899, which again makes 100000.
  const std::string deep = "d: rows(n: 100) { rows(n: 99) {" + aliases(10) + " } }";
  // {"t":""} takes 8 bytes without its text, so this length makes the data exactly 1048576 bytes,
  // which is still allowed.
  const std::string one_mib_leaf = std::to_string((1 << 20) - 8);  // {"t":"..."}
  // __typename counts as a field like the others: rows itself, 99998 values and one __typename
  // reach the limit, and a second __typename passes it. In the last row each text is small and
  // only their sum, 18 million bytes, is too large.
  const Case cases[] = {
      {"{ rows(n: 99999) { i } }", 100000, false},
      {"{ rows(n: 100000) { i } }", 0, false},
      {"{ a: rows(n: 99998) { i } __typename }", 100000, false},
      {"{ a: rows(n: 99998) { i } __typename x: __typename }", 0, false},
      {"{ " + wide + " b: rows(n: 998) { i } }", 100000},
      {"{ " + wide + " b: rows(n: 999) { i } }", 0},
      {"{ " + deep + " c: rows(n: 898) { i } }", 100000},
      {"{ " + deep + " c: rows(n: 899) { i } }", 0},
      {"{ t: text(bytes: " + one_mib_leaf + ") }", 1},
      {"{ t: text(bytes: " + one_mib_leaf + "1) }", 0, true, kTooManyBytes},
      {"{ rows(n: 2000) { text(bytes: 9000) } }", 0, true, kTooManyBytes},
  };
  TestPool pool(4);
  for (Scheduler* scheduler : {static_cast<Scheduler*>(nullptr), static_cast<Scheduler*>(&pool)}) {
    for (const Case& c : cases) {
      if (scheduler != nullptr && !c.on_pool) continue;
      const std::string got = Run(c.query, "{}", scheduler);
      const std::string where = c.query.substr(0, 80) + (scheduler ? " on the pool" : "");
      if (c.fields == 0) {
        // Shortened so that a wrong answer of a megabyte does not flood the log; the expected
        // error texts are shorter than 200 characters and still compared whole.
        EXPECT_EQ(got.substr(0, 200), c.over) << where;
        continue;
      }
      EXPECT_EQ(got.find("errors"), std::string::npos) << where << ": " << got.substr(0, 200);
      // Every field value is one member of an object in the data.
      EXPECT_EQ(Count(got, "\":"), c.fields + 1) << where;  // + 1: "data"
    }
  }
}

// Past a budget the operation stops instead of building the rest: far fewer fields run
// than the document asks for, and output that was written is not kept.
TEST_F(ExecutorTest, OverTheBudgetTheRestIsNotBuilt) {
  TestPool pool(4);
  for (Scheduler* scheduler : {static_cast<Scheduler*>(nullptr), static_cast<Scheduler*>(&pool)}) {
    // Set to zero for each scheduler, or the second pass would add to the first one's count.
    row_values = 0;
    EXPECT_EQ(Run("{ rows(n: 1000) { rows(n: 1000) { i } } }", "{}", scheduler), kTooManyFields);
    // A million values asked for; the strands overrun the limit by a few flushes at most.
    EXPECT_LE(row_values.load(), 110000);
    texts = 0;
    // Asks for 200 million bytes in about 20000 fields, so the byte limit is the one that is
    // passed.
    EXPECT_EQ(Run("{ rows(n: 20000) { a: text(bytes: 10000) } }", "{}", scheduler), kTooManyBytes);
    EXPECT_LE(texts.load(), 2500);  // 105 texts pass 1 MiB
  }
}

// The executor bounds its recursion by the depth validation allows, also for a document
// that was never validated: a chain of fragments 2,700 levels deep (which would overflow
// the stack if run) yields one error at the first field past the limit.
TEST_F(ExecutorTest, FieldsPastTheDepthLimitAreNotRun) {
  constexpr int kChain = 2700;
  std::string q = "{ rows(n: 1) { ...F0 } }";
  for (int i = 0; i < kChain; ++i) {
    // Each fragment adds one level of rows and then spreads the next, so the depth grows with the
    // fragments although no single selection in the text is deep.
    q += " fragment F" + std::to_string(i) + " on Row { rows(n: 1) { ...F" + std::to_string(i + 1) +
         " } }";
  }
  q += " fragment F" + std::to_string(kChain) + " on Row { i }";
  std::string path;
  // One row per level, so the path is "rows" and index 0 repeated. The root field is level 1, so
  // the 257th rows is the first one past the limit of 256.
  for (int i = 0; i < 257; ++i) path += std::string(i > 0 ? "," : "") + R"("rows",0)";
  path.resize(path.size() - 2);  // the 257th field's own path ends in its key
  // Every rows is a non-null list of non-null rows, so the single error takes the null all the way
  // up to data.
  EXPECT_EQ(Run(q), R"({"errors":[{"message":"query is nested deeper than 256 levels after )"
                    R"(fragments are expanded","path":[)" +
                        path + R"(]}],"data":null})");
}

// ---- Root-field observer -------------------------------------------------------------

constexpr std::string_view kObservedSdl = R"(
type Query {
  ok: String
  bad: String!
  boom: String
  slow: String
  arg(n: Int!): String
  obj: Obj
}
type Obj { inner: String! }
type Mutation { first: Int second: Int }
)";

// The comparison lets the tests check whole vectors of reports, order included.
struct Report {
  std::string field;
  FieldOutcome outcome;
  bool operator==(const Report&) const = default;
};

// Used by GoogleTest to print a report when a comparison fails; the outcome is shown as its
// number, for example boom/2 for kFailure.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.field << "/" << static_cast<int>(r.outcome);
}

// Keeps one report per call under a lock, since root fields on a pool report from several threads.
class RecordingObserver final : public RootFieldObserver {
 public:
  void RootFieldDone(const schema::NamedType& root, size_t field_index, FieldOutcome outcome,
                     std::chrono::steady_clock::duration elapsed) override {
    std::lock_guard<std::mutex> lock(mu);
    // The name comes from the schema through the index, not from the query, so `again: ok` is
    // recorded as ok.
    reports.push_back({std::string(root.fields()[field_index].name), outcome});
    if (reports.back().field == "slow") slow_elapsed = elapsed;
  }

  std::mutex mu;
  std::vector<Report> reports;
  std::chrono::steady_clock::duration slow_elapsed{};
};

// Builds an executor with an observer over a schema of its own. Its runs pass no root value, so
// the resolvers here must not read their source.
class RootFieldObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::SchemaSource src{"observed.graphql", std::string(kObservedSdl)};
    auto loaded = schema::LoadSchema(std::span<const schema::SchemaSource>(&src, 1));
    ASSERT_TRUE(loaded.has_value()) << schema::LoadErrorText(loaded.error()[0]);
    // Static, as the resolver is called after SetUp has returned and still needs the address; a
    // lambda without captures can also use it only because it is static.
    static const Obj kObj;
    const std::vector<ObjectBinding> bindings = {
        {"Query",
         {{"ok", [](FieldCall& c) { c.Complete(Resolved::String("fine")); }},
          {"bad", [](FieldCall& c) { c.Fail("refused"); }},
          {"boom", [](FieldCall&) { throw std::runtime_error("broke"); }},
          {"slow",
           [](FieldCall& c) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             c.Complete(Resolved::Null());
           }},
          {"arg", [](FieldCall& c) { c.Complete(Resolved::Int(c.args().Int(0))); }},
          {"obj", [](FieldCall& c) { c.Complete(Resolved::Object(&kObj)); }}}},
        {"Obj", {{"inner", [](FieldCall& c) { c.Fail("inner refused"); }}}},
        {"Mutation",
         {{"first", [](FieldCall& c) { c.Complete(Resolved::Int(1)); }},
          {"second", [](FieldCall& c) { c.Fail("second refused"); }}}},
    };
    auto ex = Executor::Create(*loaded, bindings, &observer_);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    executor_ = *ex;
  }

  std::string Run(const std::string& query, const std::string& variables = "{}",
                  Scheduler* scheduler = nullptr) {
    return RunQuery(*executor_, query, variables, scheduler);
  }

  // The reports so far, sorted when the fields ran concurrently.
  std::vector<Report> Reports(bool sort = false) {
    std::lock_guard<std::mutex> lock(observer_.mu);
    // Takes the reports and leaves none behind, so each call shows only what was reported since
    // the one before.
    std::vector<Report> r = std::move(observer_.reports);
    observer_.reports.clear();
    if (sort) {
      std::sort(r.begin(), r.end(), [](const Report& a, const Report& b) {
        // Ordered by field and then outcome, so two reports of one field with different outcomes
        // also get a fixed place.
        return std::tie(a.field, a.outcome) < std::tie(b.field, b.outcome);
      });
    }
    return r;
  }

  struct Obj {};
  // Declared before executor_, so it is destroyed after it: the executor keeps a plain pointer to
  // the observer, which has to outlive it.
  RecordingObserver observer_;
  std::shared_ptr<const Executor> executor_;
};

TEST_F(RootFieldObserverTest, EachRootFieldReportsOnceWithItsOutcome) {
  using enum FieldOutcome;
  // bad is non-null and turns the data into null, yet the fields after it still run and report.
  // Without a scheduler the reports follow the query's order; __typename gives none.
  EXPECT_EQ(Run("{ ok bad boom again: ok __typename }"),
            R"({"errors":[{"message":"refused","path":["bad"]},)"
            R"({"message":"internal system error","path":["boom"]}],"data":null})");
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{"ok", kOk}, {"bad", kError}, {"boom", kFailure}, {"ok", kOk}}));

  // A field error below a root field is not the root field's outcome.
  EXPECT_EQ(Run("{ obj { inner } }"),
            R"({"errors":[{"message":"inner refused","path":["obj","inner"]}],)"
            R"("data":{"obj":null}})");
  // inner fails and, being non-null, turns obj into null; the resolver of obj itself completed, so
  // its outcome is kOk.
  EXPECT_EQ(Reports(), (std::vector<Report>{{"obj", kOk}}));

  // Mutation fields report one after another, in order.
  Run("mutation { second first }");
  // The order is that of the query, not of the schema, and the failure of second does not keep
  // first from running.
  EXPECT_EQ(Reports(), (std::vector<Report>{{"second", kError}, {"first", kOk}}));
}

TEST_F(RootFieldObserverTest, FieldsWhoseResolverNeverRanAreNotReported) {
  // Introspection and __typename are the schema's, not the resolvers'.
  Run(R"({ __typename __schema { queryType { name } } __type(name: "Obj") { name } })");
  EXPECT_TRUE(Reports().empty());
  // An argument that does not coerce fails the field before its resolver.
  EXPECT_EQ(Run("query($n: Int) { arg(n: $n) ok }", R"({"n": null})"),
            R"({"errors":[{"message":"Argument \"n\" of non-null type \"Int!\" must not be )"
            R"(null.","path":["arg"],"locations":[{"line":1,"column":25}]}],)"
            R"("data":{"arg":null,"ok":"fine"}})");
  // Only ok is reported: the resolver of arg was not called, though its field is in the response
  // as null with an error.
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ok", FieldOutcome::kOk}}));
}

TEST_F(RootFieldObserverTest, ConcurrentRootFieldsEachReportOnce) {
  using enum FieldOutcome;
  TestPool pool(3);
  for (int round = 0; round < 20; ++round) {
    Run("{ a: ok b: boom c: ok d: bad e: arg(n: 2) }", "{}", &pool);
    // Tasks finish in an order that varies, so the sorted reports are compared; fields a and c
    // both call ok, which is why it stands there twice. The assertion ends the test at the first
    // bad round.
    ASSERT_EQ(Reports(/*sort=*/true),
              (std::vector<Report>{
                  {"arg", kOk}, {"bad", kError}, {"boom", kFailure}, {"ok", kOk}, {"ok", kOk}}))
        << "round " << round;
  }
}

TEST_F(RootFieldObserverTest, ElapsedCoversTheResolver) {
  Run("{ slow }");
  ASSERT_EQ(Reports().size(), 1u);
  // The resolver sleeps for at least 20 ms, and the time is from a steady clock, so only a lower
  // bound can be checked; an upper one would depend on the load of the machine.
  EXPECT_GE(observer_.slow_elapsed, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace graphql::execution
