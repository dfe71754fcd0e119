// The attendance-time check through /query: which of today's rows count, how times are
// shown, and the token failures with their log entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "internal/transabsensi/statements.h"
#include "tests/e2e/services/svc_support.h"

namespace att::e2e::svc {
namespace {

using ::testing::ElementsAre;
using transabsensi::kDayStatement;
using transabsensi::kTokenStatement;

constexpr char kNoRows[] = "sql: no rows in result set";

constexpr char kQuery[] =
    "query($s: String!, $c: String!, $t: String!) { queryCheckTimeAttendance(M_StaffID: $s, "
    "M_CompanyID: $c, token: $t) { status message jam_clock_in jam_clock_out is_absen_clock_in "
    "is_absen_clock_out } }";

// The day statement as LogSQL writes it with the two ids.
std::string LoggedDay(std::string_view staff, std::string_view company) {
  std::string s(kDayStatement);
  s.replace(s.find('?'), 1, "\"" + std::string(staff) + "\"");
  s.replace(s.find('?'), 1, "\"" + std::string(company) + "\"");
  return Collapse(s);
}

std::string Answer(std::string_view message, std::string_view in, std::string_view out,
                   std::string_view is_in, std::string_view is_out) {
  return "{\"data\":{\"queryCheckTimeAttendance\":{\"status\":\"OK\",\"message\":\"" +
         std::string(message) + "\",\"jam_clock_in\":\"" + std::string(in) +
         "\",\"jam_clock_out\":\"" + std::string(out) + "\",\"is_absen_clock_in\":\"" +
         std::string(is_in) + "\",\"is_absen_clock_out\":\"" + std::string(is_out) + "\"}}}";
}

class TimeCheckTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    db().Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, "
        "M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C1', 'PT Satu', '0', '0', 10), "
        "('C2', 'PT Dua', '0', '0', 10);"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
        "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, "
        "M_StaffIDGoogleSignIn) VALUES "
        "('S1', 'N1', 'Ani', 'ani@example.com', 'C1', 'Y', 'Y', 'tok-S1', 'g-ani'), "
        "('S2', 'N2', 'Budi', 'budi@example.com', 'C1', 'Y', 'Y', 'tok-S2', 'g-budi'), "
        "('S3', 'N3', 'Cici', 'cici@example.com', 'C1', 'N', 'Y', 'tok-S3', 'g-cici'), "
        "('S4', 'N4', 'Dodi', 'dodi@example.com', 'C1', 'Y', 'N', '', 'g-dodi')");
  }

 public:
  // One attendance row of staff S1 in company C1 today at `at` (HH:MM:SS of the
  // database's date), clock time `clock`.
  void Row(int type, std::string_view at, std::string_view clock, std::string_view staff = "S1",
           std::string_view company = "C1", std::string_view active = "Y",
           std::string_view day = "CURDATE()") {
    db().Exec(
        "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, "
        "T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, "
        "T_TransactionIsActive) VALUES (" +
        std::to_string(type) + ", " + Sql(staff) + ", " + Sql(company) + ", " + Sql(clock) +
        ", CONCAT(" + std::string(day) + ", ' ', " + Sql(at) + "), " + Sql(active) + ")");
  }

 protected:
  HttpResponse Check(std::string staff, std::string company, std::string token) {
    return Gql(kQuery, {{"s", staff}, {"c", company}, {"t", token}});
  }
};

TEST_F(TimeCheckTest, NoAttendanceToday) {
  StartServer();
  HttpResponse r = Check("S1", "C1", "tok-S1");
  EXPECT_EQ(r.body, Answer("Belum Ada Absen", "", "", "FALSE", "FALSE"));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kTokenStatement), LoggedDay("S1", "C1"),
                                    "Error Data Tidak Ada: <nil>"));
}

TEST_F(TimeCheckTest, RowsOfTheDay) {
  struct Case {
    const char* name;
    std::function<void(TimeCheckTest&)> rows;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"clock-in only", [](TimeCheckTest& t) { t.Row(1, "08:00:00", "07:08:09"); },
       Answer("Sudah Ada Absen", "07:08", "", "TRUE", "FALSE")},
      {"clock-out only", [](TimeCheckTest& t) { t.Row(2, "17:00:00", "17:30:59"); },
       Answer("Sudah Ada Absen", "", "17:30", "FALSE", "TRUE")},
      {"both",
       [](TimeCheckTest& t) {
         t.Row(2, "17:00:00", "17:05:00");
         t.Row(1, "08:00:00", "08:01:02");
       },
       Answer("Sudah Ada Absen", "08:01", "17:05", "TRUE", "TRUE")},
      {"window edges 01:00:00 and 23:00:00 count",
       [](TimeCheckTest& t) {
         t.Row(1, "01:00:00", "01:00:00");
         t.Row(2, "23:00:00", "23:00:00");
       },
       Answer("Sudah Ada Absen", "01:00", "23:00", "TRUE", "TRUE")},
      {"00:30 and 23:30 do not count",
       [](TimeCheckTest& t) {
         t.Row(1, "00:30:00", "00:30:00");
         t.Row(2, "23:30:00", "23:30:00");
         t.Row(1, "00:59:59", "00:59:59");
         t.Row(2, "23:00:01", "23:00:01");
       },
       Answer("Belum Ada Absen", "", "", "FALSE", "FALSE")},
      {"inactive rows, other types, staff, companies and days do not count",
       [](TimeCheckTest& t) {
         t.Row(1, "08:00:00", "08:00:00", "S1", "C1", "N");
         t.Row(3, "08:00:00", "08:00:00");
         t.Row(1, "08:00:00", "08:00:00", "S2", "C1");
         t.Row(1, "08:00:00", "08:00:00", "S1", "C2");
         t.Row(1, "08:00:00", "08:00:00", "S1", "C1", "Y", "CURDATE() - INTERVAL 1 DAY");
         t.Row(2, "08:00:00", "08:00:00", "S1", "C1", "Y", "CURDATE() + INTERVAL 1 DAY");
       },
       Answer("Belum Ada Absen", "", "", "FALSE", "FALSE")},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().Exec("DELETE FROM t_transaction");
    c.rows(*this);
    Mark();
    HttpResponse r = Check("S1", "C1", "tok-S1");
    EXPECT_EQ(r.body, c.answer);
    std::vector<std::string> log = {Logged(kTokenStatement), LoggedDay("S1", "C1")};
    if (c.answer.find("Belum") != std::string::npos) log.push_back("Error Data Tidak Ada: <nil>");
    EXPECT_EQ(NewLog(), log);
  }
}

// Of several clock-ins the one the database returns last is reported.
TEST_F(TimeCheckTest, TwoClockInsReportTheLastReturned) {
  Row(1, "07:00:00", "07:00:00");
  Row(2, "17:00:00", "17:00:00");
  Row(1, "09:00:00", "09:15:00");
  Row(2, "18:00:00", "18:20:00");
  std::string day(kDayStatement);
  day.replace(day.find('?'), 1, "'S1'");
  day.replace(day.find('?'), 1, "'C1'");
  std::string last_in, last_out;
  for (const testdb::TextRow& row : db().Query(day)) {
    (*row[0] == "1" ? last_in : last_out) = *row[1];
  }
  StartServer();
  EXPECT_EQ(Check("S1", "C1", "tok-S1").body,
            Answer("Sudah Ada Absen", last_in, last_out, "TRUE", "TRUE"));
}

TEST_F(TimeCheckTest, TokenLookupFailures) {
  struct Case {
    const char* name;
    const char* staff;
    const char* company;
    const char* token;
  };
  const Case cases[] = {
      {"token nobody holds", "S1", "C1", "tok-nobody"},
      {"another staff member's token", "S1", "C1", "tok-S2"},
      {"token of this staff member, other company", "S1", "C2", "tok-S1"},
      {"inactive staff member", "S3", "C1", "tok-S3"},
      {"token differing in case", "S1", "C1", "TOK-S1"},
      {"empty token, stored one not empty", "S1", "C1", ""},
  };
  Row(1, "08:00:00", "08:00:00");
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    HttpResponse r = Check(c.staff, c.company, c.token);
    EXPECT_EQ(r.body, ErrorAt("queryCheckTimeAttendance", kNoRows));
    EXPECT_THAT(NewLog(), ElementsAre(Logged(kTokenStatement),
                                      std::string("Error m_staff select token: ") + kNoRows,
                                      "Executing query: " + Collapse(kTokenStatement)));
  }
}

// An empty token matches a stored empty token: the check answers nothing at all, which
// the executor reports at the non-null field.
TEST_F(TimeCheckTest, EmptyTokenWithAnEmptyStoredToken) {
  StartServer();
  HttpResponse r = Check("S4", "C1", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, ErrorAt("queryCheckTimeAttendance",
                            "the requested element is null which the schema does not allow"));
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(kTokenStatement), "Error Token Kosong, Silahkan Login Dulu: <nil>",
                          "Executing query: " + Collapse(kTokenStatement)));
}

TEST_F(TimeCheckTest, LoginFlagIsNotConsultedAndLoggedIdsAreQuoted) {
  db().Exec(
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
      "M_StaffM_CompanyID, M_StaffIsLogin, M_StaffToken) VALUES "
      "('S\\\"q\\\\', 'N5', 'Eka', 'eka@example.com', 'C1', 'N', 'tok-S5')");
  const std::string id = "S\"q\\";
  Row(1, "08:00:00", "08:30:00", id);
  StartServer();
  EXPECT_EQ(Check(id, "C1", "tok-S5").body,
            Answer("Sudah Ada Absen", "08:30", "", "TRUE", "FALSE"));
  std::string day(kDayStatement);
  day.replace(day.find('?'), 1, "\"S\\\"q\\\\\"");
  day.replace(day.find('?'), 1, "\"C1\"");
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kTokenStatement), Collapse(day)));
}

TEST_F(TimeCheckTest, UnreadableRowAndFailedDayQuery) {
  db().Exec("ALTER TABLE t_transaction MODIFY T_TransactionClockAbsensi TIME NULL");
  Row(1, "08:00:00", "08:00:00");
  db().Exec("UPDATE t_transaction SET T_TransactionClockAbsensi = NULL");
  StartServer();
  const std::string scan =
      "sql: Scan error on column index 1, name \"T_TransactionClockAbsensi\": converting NULL "
      "to string is unsupported";
  EXPECT_EQ(Check("S1", "C1", "tok-S1").body, ErrorAt("queryCheckTimeAttendance", scan));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kTokenStatement), LoggedDay("S1", "C1"),
                                    "Error scanning row: " + scan));

  db().Exec("DROP TABLE t_transaction");
  Mark();
  const std::string missing =
      "Error 1146 (42S02): Table '" + db().name() + ".t_transaction' doesn't exist";
  EXPECT_EQ(Check("S1", "C1", "tok-S1").body, ErrorAt("queryCheckTimeAttendance", missing));
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(kTokenStatement), LoggedDay("S1", "C1"),
                          "Error m_company select jam_clock_in dan jam_clock_out: " + missing,
                          "Executing query: " + Collapse(kDayStatement)));
}

// The whole flow: a token from login works until logout clears it.
TEST_F(TimeCheckTest, TokenClearedByLogoutNoLongerMatches) {
  db().Exec(
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
      "M_StaffM_CompanyID) VALUES ('S5', 'N5', 'Eka', 'eka@example.com', 'C1')");
  Row(1, "08:00:00", "08:30:00", "S5");
  StartServer();
  HttpResponse login =
      Gql("mutation { loginAttendance(email: \"eka@example.com\", id_google_sign_in: \"g-eka\") "
          "{ token } }");
  std::optional<std::string> token =
      db().QueryValue("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S5'");
  ASSERT_TRUE(token);
  ASSERT_EQ(login.body, "{\"data\":{\"loginAttendance\":{\"token\":\"" + *token + "\"}}}");
  EXPECT_EQ(Check("S5", "C1", *token).body,
            Answer("Sudah Ada Absen", "08:30", "", "TRUE", "FALSE"));

  HttpResponse logout =
      Gql("mutation { logoutAttendance(email: \"eka@example.com\", id_google_sign_in: \"g-eka\") "
          "{ status } }");
  ASSERT_EQ(logout.body, R"({"data":{"logoutAttendance":{"status":"OK"}}})");
  Mark();
  EXPECT_EQ(Check("S5", "C1", *token).body, ErrorAt("queryCheckTimeAttendance", kNoRows));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(kTokenStatement),
                                    std::string("Error m_staff select token: ") + kNoRows,
                                    "Executing query: " + Collapse(kTokenStatement)));
}

}  // namespace
}  // namespace att::e2e::svc
