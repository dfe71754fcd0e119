// The distance check through /query: the range decision, the composed message and the
// number formats, and the failures of the company lookup with their log entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>

#include "internal/transabsensi/statements.h"
#include "tests/e2e/services/svc_support.h"

namespace att::e2e::svc {
namespace {

using ::testing::ElementsAre;
using transabsensi::kCompanyStatement;
using transabsensi::kDistanceStatement;
using transabsensi::kRangeStatement;

// Sends distance checks to a running server and compares the complete answers, together with the
// order in which its statements are logged. Check posts this query, and Inside and Outside build
// the expected body through Answer. A request looks up the company, lets the database compute the
// distance and then decides the range, so a failure shows in the log by the statements that are
// absent. Tests either use the real distance_v2 or replace it with one that returns a chosen
// number. Schema and function changes are made before StartServer.
constexpr char kQuery[] =
    "query($s: String!, $c: String!, $lat: String!, $lon: String!) { queryCheckDistance("
    "M_StaffID: $s, M_CompanyID: $c, CurrentLatitude: $lat, CurrentLongitude: $lon) {"
    " status message selfie max_distance current_distance unit } }";

// The fields stand in the order in which the query selects them, since the body is compared as
// text. Reordering the selection means reordering this as well.
std::string Answer(std::string_view message, std::string_view selfie, std::string_view max,
                   std::string_view current) {
  return "{\"data\":{\"queryCheckDistance\":{\"status\":\"OK\",\"message\":\"" +
         std::string(message) + "\",\"selfie\":\"" + std::string(selfie) +
         "\",\"max_distance\":\"" + std::string(max) + "\",\"current_distance\":\"" +
         std::string(current) + "\",\"unit\":\"m\"}}}";
}

// Both numbers appear twice, in the message and in their own fields, and must be formatted alike.
// Being outside is still status OK; only the selfie flag asks for a photo.
std::string Outside(std::string_view max, std::string_view current) {
  return Answer("Max Distance : " + std::string(max) + " meter. Current Distance: " +
                    std::string(current) + ". Jauh dari area absensi, perlu foto selfie",
                "TRUE", max, current);
}

std::string Inside(std::string_view max, std::string_view current) {
  return Answer("Masih dalam jarak absensi", "FALSE", max, current);
}

class DistanceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    // No staff member is inserted, as the check never needs one. C2 has the same position and
    // radius as C1, so its inactive flag is the only reason for it to fail.
    db().Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, "
        "M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance) VALUES "
        "('C1', 'PT Satu', 'Y', '-6.175392', '106.827153', 100), "
        "('C2', 'PT Dua', 'N', '-6.175392', '106.827153', 100)");
  }

  HttpResponse Check(std::string staff, std::string company, std::string lat, std::string lon) {
    return Gql(kQuery, {{"s", staff}, {"c", company}, {"lat", lat}, {"lon", lon}});
  }

  // Also used between requests to a running server, which works because the maximum is read anew
  // for each check.
  void SetMax(long max) {
    db().Exec("UPDATE m_company SET M_CompanyMaxDistance = " + std::to_string(max) +
              " WHERE M_CompanyID = 'C1'");
  }

  // Replaces the distance function by one that answers the first latitude as the
  // distance ("null" gives NULL), so that each case can name its distance exactly.
  void DistanceIsFirstLatitude() {
    // The replacement keeps the name and the four parameters, so the server's statement runs
    // unchanged. It works because the client's latitude is passed first: a latitude of 99.999
    // becomes the distance 99.999.
    db().Exec(
        "DROP FUNCTION distance_v2;"
        "CREATE FUNCTION distance_v2(lat1 LONGTEXT, lon1 LONGTEXT, lat2 LONGTEXT, lon2 LONGTEXT)"
        " RETURNS DOUBLE DETERMINISTIC NO SQL"
        " RETURN IF(lat1 = 'null', NULL, CAST(lat1 AS DOUBLE))");
  }
};

TEST_F(DistanceTest, RealDistanceInsideAndOutsideTheRadius) {
  StartServer();
  // The office itself: distance 0 within a radius of 100 m.
  HttpResponse r = Check("S1", "C1", "-6.175392", "106.827153");
  EXPECT_EQ(r.body, Inside("100", "0"));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kCompanyStatement), Logged(kDistanceStatement),
                                    Logged(kRangeStatement)));
  // Pins down what Logged produces: the four placeholders vanish and their commas stay, so
  // coordinates do not show up in the log.
  EXPECT_EQ(Logged(kDistanceStatement), "SELECT distance_v2(, , , )");

  // About 1.1 km north: outside, with the distance as the database computes it.
  std::optional<std::string> d =
      db().QueryValue("SELECT distance_v2('-6.165392', '106.827153', '-6.175392', '106.827153')");
  ASSERT_TRUE(d);
  const double distance = std::strtod(d->c_str(), nullptr);
  char buf[64];
  // Fixed format without a precision gives the shortest digits that read back to the same double,
  // and no exponent. The server's text must agree digit for digit, so a set number of decimals
  // would not do.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, distance, std::chars_format::fixed);
  ASSERT_EQ(ec, std::errc());
  const std::string text(buf, end);
  EXPECT_GT(distance, 1000);
  EXPECT_LT(distance, 1200);
  r = Check("S1", "C1", "-6.165392", "106.827153");
  EXPECT_EQ(r.body, Outside("100", text));
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), distance) << "shortest text reads back";
}

TEST_F(DistanceTest, StaffIdIsNotUsed) {
  StartServer();
  HttpResponse a = Check("S1", "C1", "-6.165392", "106.827153");
  HttpResponse b = Check("", "C1", "-6.165392", "106.827153");
  HttpResponse c = Check("no such staff", "C1", "-6.165392", "106.827153");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body, c.body);
  // Equal bodies could also be three equal errors; this shows that they are real answers for a
  // place outside the radius.
  EXPECT_NE(a.body.find("\"selfie\":\"TRUE\""), std::string::npos) << a.body;
}

// Coordinates are the database's to read: text that is no number is not an error here.
TEST_F(DistanceTest, CoordinatesThatAreNoNumbers) {
  StartServer();
  std::optional<std::string> d =
      db().QueryValue("SELECT distance_v2('abc', '', '-6.175392', '106.827153')");
  // Asks the database first, because a NULL distance would be an error and not an answer. The
  // number itself is left open in the expectation.
  ASSERT_TRUE(d);
  HttpResponse r = Check("S1", "C1", "abc", "");
  EXPECT_TRUE(
      r.body.starts_with("{\"data\":{\"queryCheckDistance\":{\"status\":\"OK\","
                         "\"message\":\"Max Distance : 100 meter. Current Distance: "))
      << r.body;
  EXPECT_NE(r.body.find("\"selfie\":\"TRUE\""), std::string::npos);
}

// The comparison is strict: 0 is not less than 0, so even the office's own position needs a selfie
// when the maximum is zero.
TEST_F(DistanceTest, SameOfficeWithMaximumZeroIsOutside) {
  SetMax(0);
  StartServer();
  EXPECT_EQ(Check("S1", "C1", "-6.175392", "106.827153").body, Outside("0", "0"));
}

TEST_F(DistanceTest, DecisionAndNumberFormats) {
  struct Case {
    const char* distance;  // what distance_v2 answers
    long max;
    bool inside;
    const char* shown;  // current_distance as the client sees it
  };
  // Inside means distance below maximum: 99.999 against 100 passes, 100 does not, and -3 against 0
  // does. Numbers are shown in their shortest form without an exponent, so 100.0 becomes 100 and
  // 1e21 is written out with its 21 zeros.
  const Case cases[] = {
      {"0", 100, true, "0"},
      {"99.999", 100, true, "99.999"},
      {"100", 100, false, "100"},  // equal to the maximum: outside
      {"100.0", 100, false, "100"},
      {"150.25", 100, false, "150.25"},
      {"0.1", 100, true, "0.1"},
      {"1e21", 100, false, "1000000000000000000000"},
      {"1234567.5", 2000000, true, "1234567.5"},
      {"0.000001", 0, false, "0.000001"},
      {"-3", 0, true, "-3"},
      {"5", -5, false, "5"},
  };
  DistanceIsFirstLatitude();
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.distance) + " against " + std::to_string(c.max));
    SetMax(c.max);
    HttpResponse r = Check("S1", "C1", c.distance, "0");
    const std::string max = std::to_string(c.max);
    EXPECT_EQ(r.body, c.inside ? Inside(max, c.shown) : Outside(max, c.shown));
  }
}

// Aliases let one field run twice, and each result holds only the fields selected for it, so the
// two must not be merged or share a selection.
TEST_F(DistanceTest, TwoAliasedChecksInOneQuery) {
  StartServer();
  HttpResponse r =
      Gql("{ a: queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: "
          "\"-6.175392\", CurrentLongitude: \"106.827153\") { selfie current_distance } "
          "b: queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: "
          "\"-6.175392\", CurrentLongitude: \"106.827153\") { max_distance unit } }");
  EXPECT_EQ(r.body, R"({"data":{"a":{"selfie":"FALSE","current_distance":"0"},)"
                    R"("b":{"max_distance":"100","unit":"m"}}})");
}

TEST_F(DistanceTest, CompanyLookupFailures) {
  struct Case {
    const char* name;
    const char* company;
    std::string error;
  };
  // The column has to accept NULL before C3 can be inserted. C4 has a NULL flag, which an SQL
  // comparison with a value does not match, so it counts as inactive.
  db().Exec(
      "ALTER TABLE m_company MODIFY M_CompanyLatitude VARCHAR(64) NULL;"
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, "
      "M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance) VALUES "
      "('C3', 'PT Tiga', 'Y', NULL, '106.8', 100), "
      "('C4', 'PT Empat', NULL, '-6.2', '106.8', 100)");
  const std::vector<Case> cases = {
      {"unknown company", "C9", "sql: no rows in result set"},
      {"inactive company", "C2", "sql: no rows in result set"},
      {"company flag NULL", "C4", "sql: no rows in result set"},
      {"empty company id", "", "sql: no rows in result set"},
      {"NULL latitude", "C3",
       "sql: Scan error on column index 0, name \"M_CompanyLatitude\": converting NULL to "
       "string is unsupported"},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    HttpResponse r = Check("S1", c.company, "-6.175392", "106.827153");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, ErrorAt("queryCheckDistance", c.error));
    // The lookup fails first, so neither the distance nor the range statement is logged. A row
    // that was found but cannot be read, as for C3, is logged in the same form as a missing one.
    EXPECT_THAT(NewLog(), ElementsAre(Logged(kCompanyStatement),
                                      "Error m_company select max distance: " + c.error,
                                      "Executing query: " + Collapse(kCompanyStatement)));
  }
}

TEST_F(DistanceTest, NullDistanceFailsAtTheDistanceStatement) {
  DistanceIsFirstLatitude();
  StartServer();
  // The expression has no alias, so its own text with the placeholders serves as the column name
  // in the error. Rewriting the statement changes this message.
  const std::string error =
      "sql: Scan error on column index 0, name \"distance_v2(?, ?, ?, ?)\": converting NULL "
      "to double is unsupported";
  HttpResponse r = Check("S1", "C1", "null", "0");
  EXPECT_EQ(r.body, ErrorAt("queryCheckDistance", error));
  // The company was found and the distance statement ran, but the range statement is absent: a
  // NULL distance stops the check before any decision is made.
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kCompanyStatement), Logged(kDistanceStatement),
                                    "Error m_staff select: " + error,
                                    "Executing query: " + Collapse(kDistanceStatement)));
}

}  // namespace
}  // namespace att::e2e::svc
