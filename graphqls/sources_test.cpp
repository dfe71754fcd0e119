// The service's schema as built into the binary loads and has the declared shape.
#include "graphqls/sources.h"

#include <gtest/gtest.h>

#include <set>

namespace att::graphqls {
namespace {

using graphql::schema::Field;
using graphql::schema::LoadSchema;
using graphql::schema::NamedType;
using graphql::schema::TypeKind;

graphql::schema::SchemaPtr LoadReal() {
  auto sources = SchemaSources();
  auto schema = LoadSchema(sources);
  if (!schema) {
    for (const auto& e : schema.error()) ADD_FAILURE() << graphql::schema::LoadErrorText(e);
    return nullptr;
  }
  return *schema;
}

std::vector<std::string_view> OwnFieldNames(const NamedType& type) {
  std::vector<std::string_view> names;
  for (const Field& f : type.fields()) {
    if (!f.meta) names.push_back(f.name);
  }
  return names;
}

TEST(GraphqlsTest, SourcesAreTheThreeFilesInOrder) {
  auto sources = Sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, "../graphqls/schema.graphqls");
  EXPECT_EQ(sources[1].name, "../graphqls/staff.graphqls");
  EXPECT_EQ(sources[2].name, "../graphqls/transabsensi.graphqls");
  EXPECT_TRUE(sources[0].text.empty());
  EXPECT_TRUE(sources[1].text.starts_with("# model staff\n"));
  EXPECT_NE(sources[2].text.find("# untuk clock out absensi (absensi pulang)"), std::string::npos);
}

TEST(GraphqlsTest, SchemaLoadsWithTheDeclaredTypes) {
  auto schema = LoadReal();
  ASSERT_TRUE(schema);
  std::vector<std::string_view> names;
  for (const NamedType* t : schema->types_by_name()) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"Boolean",
                                                  "Float",
                                                  "ID",
                                                  "Int",
                                                  "LogoutResponse",
                                                  "Mutation",
                                                  "Query",
                                                  "Staff",
                                                  "String",
                                                  "TokenResponse",
                                                  "TransAbsensiCheckDistanceResponse",
                                                  "TransAbsensiCheckTimeAttendanceResponse",
                                                  "TransAbsensiResponse",
                                                  "__Directive",
                                                  "__DirectiveLocation",
                                                  "__EnumValue",
                                                  "__Field",
                                                  "__InputValue",
                                                  "__Schema",
                                                  "__Type",
                                                  "__TypeKind"}));
  EXPECT_EQ(schema->query_type(), schema->FindType("Query"));
  EXPECT_EQ(schema->mutation_type(), schema->FindType("Mutation"));
  EXPECT_EQ(schema->subscription_type(), nullptr);
  EXPECT_NE(schema->FindType("TokenResponse"), nullptr);
}

TEST(GraphqlsTest, RootFieldsInOrderWithTheirArguments) {
  auto schema = LoadReal();
  ASSERT_TRUE(schema);
  const NamedType& query = *schema->query_type();
  EXPECT_EQ(
      OwnFieldNames(query),
      (std::vector<std::string_view>{"searchStaffByEmail", "staffGetByStaffId", "staffListBySearch",
                                     "queryCheckDistance", "queryCheckTimeAttendance"}));
  // The introspection entry points come after them, marked as meta fields.
  ASSERT_EQ(query.fields().size(), 7u);
  EXPECT_EQ(query.fields()[5].name, "__schema");
  EXPECT_TRUE(query.fields()[5].meta);
  EXPECT_EQ(query.fields()[6].type->ToString(), "__Type");
  EXPECT_EQ(
      OwnFieldNames(*schema->mutation_type()),
      (std::vector<std::string_view>{"loginAttendance", "logoutAttendance",
                                     "mutationClockInAttendance", "mutationClockOutAttendance"}));

  const Field* list = query.FindField("staffListBySearch");
  EXPECT_EQ(list->type->ToString(), "[Staff!]!");
  std::vector<std::string> args;
  for (const auto& a : list->arguments)
    args.push_back(std::string(a.name) + ": " + a.type->ToString());
  EXPECT_EQ(args, (std::vector<std::string>{"search: String", "page: Int", "maxPerPage: Int"}));
  EXPECT_EQ(query.FindField("staffGetByStaffId")->arguments[0].type->ToString(), "ID!");

  const Field* clock_in = schema->mutation_type()->FindField("mutationClockInAttendance");
  const Field* clock_out = schema->mutation_type()->FindField("mutationClockOutAttendance");
  ASSERT_EQ(clock_in->arguments.size(), 8u);
  ASSERT_EQ(clock_out->arguments.size(), 8u);
  std::vector<std::string> in_args;
  for (size_t i = 0; i < 8; ++i) {
    const auto& a = clock_in->arguments[i];
    in_args.push_back(std::string(a.name) + ": " + a.type->ToString());
    EXPECT_EQ(a.name, clock_out->arguments[i].name);
    EXPECT_FALSE(a.default_value_printed.has_value());
  }
  EXPECT_EQ(in_args,
            (std::vector<std::string>{
                "T_TransactionM_StaffID: String!", "T_TransactionM_CompanyID: String!",
                "T_TransactionCurrentLatitude: String!", "T_TransactionCurrentLongitude: String!",
                "T_TransactionCurrentDistance: String!", "T_TransactionSelfiePhoto: String",
                "token: String!", "isSelfie: String!"}));
}

TEST(GraphqlsTest, StaffFieldsAndNullability) {
  auto schema = LoadReal();
  ASSERT_TRUE(schema);
  const NamedType& staff = *schema->FindType("Staff");
  EXPECT_EQ(OwnFieldNames(staff),
            (std::vector<std::string_view>{
                "staff_id", "nip", "name", "email", "phone_number", "company_id", "company_name",
                "is_active", "is_login", "token", "expired", "id_google_sign_in",
                "display_name_google_sign_in", "created_at", "last_updated_at"}));
  std::set<std::string_view> non_null;
  for (const Field& f : staff.fields()) {
    if (f.type->IsNonNull()) non_null.insert(f.name);
  }
  EXPECT_EQ(non_null, (std::set<std::string_view>{"staff_id", "nip", "name", "email", "company_id",
                                                  "id_google_sign_in"}));
  EXPECT_EQ(staff.FindField("staff_id")->type->ToString(), "ID!");
}

TEST(GraphqlsTest, NothingOfOursHasADescription) {
  auto schema = LoadReal();
  ASSERT_TRUE(schema);
  for (const NamedType* type : schema->types()) {
    if (type->builtin()) continue;
    EXPECT_FALSE(type->description().has_value()) << type->name();
    for (const Field& f : type->fields()) {
      if (f.meta) continue;
      EXPECT_FALSE(f.description.has_value()) << type->name() << "." << f.name;
      for (const auto& a : f.arguments) EXPECT_FALSE(a.description.has_value()) << a.name;
    }
  }
}

}  // namespace
}  // namespace att::graphqls
