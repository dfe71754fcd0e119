// Staff login and logout through /query against a real database: what the client gets,
// what the rows hold afterwards, and the log entries of each path in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "internal/staff/statements.h"
#include "tests/e2e/services/svc_support.h"
#include "tests/support/wall_clock.h"

namespace att::e2e::svc {
namespace {

using ::testing::ElementsAre;

// Wording of Go's database/sql for an empty result. The tests expect it in two places, the
// client's GraphQL error and the "Error m_staff select" log line, so both compare against this one
// constant.
constexpr char kNoRows[] = "sql: no rows in result set";

// The field order here is the key order of the answer. ExpectedStaffJson builds its text in the
// same order and the bodies are compared as whole strings, so a field added or moved here must be
// added or moved there too.
constexpr char kLogin[] =
    "mutation($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g) {"
    " staff_id nip name email phone_number company_id company_name is_active is_login token"
    " expired id_google_sign_in display_name_google_sign_in created_at last_updated_at } }";
constexpr char kLogout[] =
    "mutation($e: String!, $g: String!) { logoutAttendance(email: $e, id_google_sign_in: $g) {"
    " status message } }";

// Fixture that seeds the staff table and wraps the two mutations. SetUp leaves the server stopped:
// each test calls StartServer itself, which lets it insert rows, alter the schema or pass settings
// first.
class LoginTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns from that function only, so without this check the inserts
    // below would still run.
    if (IsSkipped()) return;
    // One row per situation: S1 signed out, S2 inactive, S3 signed out in the inactive company C2,
    // S4 signed in with a stored token, S5 without a phone number, S6 with the flag in lower case,
    // S8 signed in under C2, S9 signed in with a NULL token. S7 and S10 are inserted by the tests
    // that need them. Changing a row here changes the meaning of the cases that name its e-mail.
    db().Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, "
        "M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance) VALUES "
        "('C1', 'PT Satu', 'Y', '-6.2', '106.8', 100), "
        "('C2', 'PT Dua', 'N', '-6.2', '106.8', 100);"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, "
        "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, "
        "M_StaffIDGoogleSignIn, M_StaffCreated, M_StaffLastUpdated) VALUES "
        "('S1', 'NIP001', 'Ani', 'ani@example.com', '0811', 'C1', 'Y', 'N', NULL, '', "
        "  '2024-01-02 03:04:05', NULL), "
        "('S2', 'NIP002', 'Budi', 'budi@example.com', '0812', 'C1', 'N', 'N', NULL, '', "
        "  '2024-01-02 03:04:05', NULL), "
        "('S3', 'NIP003', 'Cici', 'cici@example.com', '0813', 'C2', 'Y', 'N', NULL, '', "
        "  '2024-01-02 03:04:05', NULL), "
        "('S4', 'NIP004', 'Dodi', 'dodi@example.com', '0814', 'C1', 'Y', 'Y', "
        "  'stored-token-S4', 'g-dodi', '2024-01-02 03:04:05', '2024-02-03 04:05:06'), "
        "('S5', 'NIP005', 'Eka', 'eka@example.com', NULL, 'C1', 'Y', 'N', NULL, '', "
        "  '2024-01-02 03:04:05', NULL), "
        "('S6', 'NIP006', 'Fani', 'fani@example.com', '0816', 'C1', 'Y', 'n', NULL, "
        "  'g-fani', '2024-01-02 03:04:05', NULL), "
        "('S8', 'NIP008', 'Hadi', 'hadi@example.com', '0818', 'C2', 'Y', 'Y', 'tok-S8', "
        "  'g-hadi', '2024-01-02 03:04:05', NULL), "
        "('S9', 'NIP009', 'Ina', 'ina@example.com', '0819', 'C1', 'Y', 'Y', NULL, "
        "  'g-ina', '2024-01-02 03:04:05', NULL)");
  }

  // Snapshot for the "nothing changed" checks. SELECT * brings in every column, M_StaffLastUpdated
  // included, and the ordering by primary id keeps two snapshots comparable row by row.
  std::vector<testdb::TextRow> StaffRows() {
    return db().Query("SELECT * FROM m_staff ORDER BY M_StaffID");
  }
  // Callers index the result by position: 0 is the token, 1 the sign-in id, 2 the login flag, 3
  // the time of the last update. A NULL column arrives as an empty optional.
  testdb::TextRow Staff(std::string_view id) {
    auto rows = db().Query(
        "SELECT M_StaffToken, M_StaffIDGoogleSignIn, M_StaffIsLogin, M_StaffLastUpdated "
        "FROM m_staff WHERE M_StaffID = " +
        Sql(id));
    // at() throws for an id without a row, so a mistyped id fails the test instead of reading past
    // the end.
    return rows.at(0);
  }

  // The values travel as GraphQL variables, so one mutation text serves inputs such as g"1 without
  // any quoting inside the query.
  HttpResponse Login(std::string email, std::string google) {
    return Gql(kLogin, {{"e", email}, {"g", google}});
  }
  HttpResponse Logout(std::string email, std::string google) {
    return Gql(kLogout, {{"e", email}, {"g", google}});
  }
};

// Keeps NULL and text apart in the expected JSON: a missing value becomes the bare word null, a
// present one a quoted and escaped string, even when it has no characters.
std::string Str(const std::optional<std::string>& v) {
  return v ? "\"" + JsonEscape(*v) + "\"" : "null";
}

// The record the client must see for staff `id`, read back from the database.
std::string ExpectedStaffJson(testdb::TestDatabase& db, std::string_view id) {
  // Call this after the login, because it reads the token and the update time which that login may
  // have written. It proves that answer and row agree, not that the row is right, so the tests
  // check the important values separately. The join has no filter on active flags.
  auto r = db.Query(
                 "SELECT M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, "
                 "M_CompanyID, M_CompanyName, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, "
                 "M_StaffIDGoogleSignIn, M_StaffCreated, M_StaffLastUpdated FROM m_staff JOIN "
                 "m_company ON M_StaffM_CompanyID = M_CompanyID WHERE M_StaffID = " +
                 Sql(id))
               .at(0);
  // r[0] to r[12] follow the column order of the select above. The keys expired and
  // display_name_google_sign_in have no column there and are written as fixed nulls, which is why
  // the index goes from 9 to 10 across one of them and from 10 to 11 across the other.
  return "{\"data\":{\"loginAttendance\":{\"staff_id\":" + Str(r[0]) + ",\"nip\":" + Str(r[1]) +
         ",\"name\":" + Str(r[2]) + ",\"email\":" + Str(r[3]) + ",\"phone_number\":" + Str(r[4]) +
         ",\"company_id\":" + Str(r[5]) + ",\"company_name\":" + Str(r[6]) +
         ",\"is_active\":" + Str(r[7]) + ",\"is_login\":" + Str(r[8]) + ",\"token\":" + Str(r[9]) +
         ",\"expired\":null,\"id_google_sign_in\":" + Str(r[10]) +
         ",\"display_name_google_sign_in\":null,\"created_at\":" + Str(r[11]) +
         ",\"last_updated_at\":" + Str(r[12]) + "}}}";
}

TEST_F(LoginTest, FirstLoginStoresAFreshTokenAndReturnsTheJoinedRecord) {
  StartServer();
  // The server takes its own time for the expiry claim somewhere during the request. Reading the
  // clock on both sides gives a range for it, where a single reading could be a second off.
  const std::time_t before = testclock::WallSeconds();
  HttpResponse r = Login("ani@example.com", "g-ani");
  const std::time_t after = testclock::WallSeconds();
  ASSERT_EQ(r.status, 200);

  testdb::TextRow row = Staff("S1");
  // ASSERT rather than EXPECT, since the next line dereferences the optional.
  ASSERT_TRUE(row[0].has_value());
  const std::string token = *row[0];
  EXPECT_EQ(row[1], "g-ani");
  EXPECT_EQ(row[2], "Y");
  EXPECT_TRUE(row[3].has_value()) << "the update touches the row";
  EXPECT_EQ(r.body, ExpectedStaffJson(db(), "S1"));
  // Ties the answer to the token read from the row before, independently of the string built by
  // ExpectedStaffJson.
  EXPECT_NE(r.body.find("\"token\":\"" + token + "\""), std::string::npos);
  EXPECT_NE(r.body.find("\"phone_number\":\"0811\",\"company_id\":\"C1\",\"company_name\":"
                        "\"PT Satu\",\"is_active\":\"Y\",\"is_login\":\"Y\""),
            std::string::npos)
      << r.body;

  // The token: header, claims in their fixed order, signature under the secret.
  size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  // A signed token has three parts and so two dots. With one dot, or none, both searches return
  // the same position and the slicing below would make no sense.
  ASSERT_NE(dot1, dot2);
  EXPECT_EQ(Base64UrlDecode(token.substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
  // The claims lie strictly between the dots. The 27-byte header encodes to 36 characters, so dot1
  // is 36, the claims start at 37 and their length is dot2 - 37.
  std::string claims = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      claims, m,
      std::regex(
          R"(\{"M_StaffEmail":"ani@example.com","M_StaffIDGoogleSignIn":"g-ani","exp":(\d+)\})")))
      << claims;
  // The lifetime is 3600 seconds from issue. With before = 1000 and after = 1001, an exp of 4600
  // or 4601 passes and 4599 or 4602 fails.
  const long exp = std::stol(m[1]);
  EXPECT_GE(exp, before + 3600);
  EXPECT_LE(exp, after + 3600);
  // HS256 gives the same signature for the same input and key, so signing the decoded claims again
  // must reproduce the token byte for byte. This covers the signature and also the exact encoding
  // of header and claims.
  EXPECT_EQ(SignJwt(R"({"alg":"HS256","typ":"JWT"})", claims, kSecret), token);

  // The full path of a first login: read the flag (statement A), store the token (B), read the
  // joined record (C). ElementsAre wants exactly these entries in this order, so an additional
  // query in the service breaks the test.
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(staff::kLoginFlagStatement), Logged(staff::kStoreTokenStatement),
                          Logged(staff::kStaffRecordStatement)));
}

// Texts go through unchanged: the e-mail into the claims (with "&", "<" and ">" escaped
// there) and the record's texts into the answer with JSON escapes.
TEST_F(LoginTest, SpecialCharactersInTheClaimsAndTheRecord) {
  // The SQL is unescaped twice: C++ turns \\t into \t, and the database turns that into a real
  // tab; CHAR(1) adds a control character. The active and login flags are left out, so the test
  // relies on column defaults that let the login through and have a token stored. C3 has a NULL
  // name to show a null from the company side of the join.
  db().Exec(
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, "
      "M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C3', NULL, '0', '0', 1);"
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
      "M_StaffM_CompanyID) VALUES "
      "('S10', 'N10', CONCAT('Tab\\there \\\"q\\\" ', CHAR(1), ' \xc3\xb1 \xf0\x9f\x98\x80'), "
      "'a&b<c>@example.com', 'C3')");
  StartServer();
  HttpResponse r = Login("a&b<c>@example.com", "g\"1");
  EXPECT_EQ(r.body, ExpectedStaffJson(db(), "S10"));
  // Tab, quote and control character come back as JSON escapes, while the two non-ASCII characters
  // stay as raw UTF-8 bytes.
  EXPECT_NE(r.body.find("\"name\":\"Tab\\there \\\"q\\\" \\u0001 \xc3\xb1 \xf0\x9f\x98\x80\""),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("\"company_name\":null"), std::string::npos);
  std::optional<std::string> token =
      db().QueryValue("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S10'");
  ASSERT_TRUE(token);
  size_t dot1 = token->find('.'), dot2 = token->rfind('.');
  std::string claims = Base64UrlDecode(token->substr(dot1 + 1, dot2 - dot1 - 1));
  EXPECT_TRUE(claims.starts_with(
      R"({"M_StaffEmail":"a\u0026b\u003cc\u003e@example.com","M_StaffIDGoogleSignIn":"g\"1","exp":)"))
      << claims;
}

// Parallel logins of one signed-out staff member all succeed; each returns a token that
// names the staff member, and the row ends signed in with one of them.
TEST_F(LoginTest, ParallelLoginsOfOneStaffMember) {
  StartServer();
  constexpr int kLogins = 12;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  // Growing the vector inside the threads would move the strings under the others.
  std::vector<std::string> answers(kLogins);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogins; ++i) {
    // i is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before these locals go
    // away.
    threads.emplace_back([&, i] {
      // A narrower selection than kLogin: these three fields are the same in every answer, so one
      // literal fits all twelve. The token and the update time may differ between logins and are
      // not requested.
      answers[i] = PostQuery(port(), GqlBody("mutation($e: String!, $g: String!) { "
                                             "loginAttendance(email: $e, id_google_sign_in: $g)"
                                             " { staff_id is_login id_google_sign_in } }",
                                             {{"e", "ani@example.com"}, {"g", "g-ani"}}))
                       .body;
    });
  }
  // Joining comes before any answer is read, and it also makes sure that the row checked below is
  // the final one.
  for (auto& t : threads) t.join();
  for (const std::string& a : answers) {
    EXPECT_EQ(a, R"({"data":{"loginAttendance":{"staff_id":"S1","is_login":"Y",)"
                 R"("id_google_sign_in":"g-ani"}}})");
  }
  testdb::TextRow row = Staff("S1");
  ASSERT_TRUE(row[0].has_value());
  EXPECT_EQ(row[2], "Y");
}

TEST_F(LoginTest, SignedInStaffGetsTheStoredTokenWithoutAnUpdate) {
  StartServer();
  // Taken before the login, so the comparison below would catch a write to any staff row, not just
  // to S4.
  auto before = StaffRows();
  HttpResponse r = Login("dodi@example.com", "g-dodi");
  EXPECT_EQ(r.body, ExpectedStaffJson(db(), "S4"));
  EXPECT_NE(r.body.find("\"token\":\"stored-token-S4\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"last_updated_at\":\"2024-02-03 04:05:06\""), std::string::npos);
  EXPECT_EQ(StaffRows(), before);
  // The entry for the token update is missing between the two reads: a flag of Y leads straight
  // from statement A to statement C.
  EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kLoginFlagStatement),
                                    Logged(staff::kStaffRecordStatement)));
}

TEST_F(LoginTest, NullPhoneNumberIsNullAndExpiredAndDisplayNameStayNull) {
  StartServer();
  HttpResponse r = Login("eka@example.com", "g-eka");
  EXPECT_EQ(r.body, ExpectedStaffJson(db(), "S5"));
  EXPECT_NE(r.body.find("\"phone_number\":null"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"expired\":null"), std::string::npos);
  EXPECT_NE(r.body.find("\"display_name_google_sign_in\":null"), std::string::npos);
}

// Failures that change nothing: the client gets the error at the field, the rows stay.
TEST_F(LoginTest, RefusedLoginsChangeNothing) {
  // These cases fail at one of two points, and reaches_record says which. When statement A finds
  // no row the login ends there; when it finds a flag, the record read C is what comes back empty.
  struct Case {
    const char* name;
    const char* email;
    const char* google;
    bool reaches_record;  // statement C runs (A found a flag)
  };
  // In the last case the flag of S6 is "n", which does not lead to the update. The row therefore
  // keeps g-fani, and the record read with g-new finds nothing. The three cases for dodi fail at
  // the same read, because the stored id is g-dodi.
  const Case cases[] = {
      {"signed in with another sign-in id", "dodi@example.com", "g-other", true},
      // The stored sign-in id matches byte for byte: neither case nor trailing blanks are
      // ignored, so nobody gets the stored token with a near miss.
      {"signed in, sign-in id in another case", "dodi@example.com", "G-DODI", true},
      {"signed in, sign-in id with a trailing space", "dodi@example.com", "g-dodi ", true},
      {"unknown e-mail", "nobody@example.com", "g-x", false},
      {"inactive staff member", "budi@example.com", "g-budi", false},
      {"flag in lower case skips the update", "fani@example.com", "g-new", true},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = StaffRows();
    // Starts a new log section for this case. The lists below are exact, so entries of the
    // previous case would make them fail.
    Mark();
    HttpResponse r = Login(c.email, c.google);
    // A refused login is still HTTP 200; the failure is reported in the GraphQL body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, ErrorAt("loginAttendance", kNoRows));
    EXPECT_EQ(StaffRows(), before);
    if (c.reaches_record) {
      // After a failure the log holds the error line and then the failed statement once more in
      // its Executing form. The wording of the error line tells the two reads apart: "select
      // isLogin" belongs to the flag, plain "select" to the record.
      EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kLoginFlagStatement),
                                        Logged(staff::kStaffRecordStatement),
                                        std::string("Error m_staff select: ") + kNoRows,
                                        Executing(staff::kStaffRecordStatement)));
    } else {
      EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kLoginFlagStatement),
                                        std::string("Error m_staff select isLogin: ") + kNoRows,
                                        Executing(staff::kLoginFlagStatement)));
    }
  }
}

// The flag read and the token update do not look at the company, but the record read does. The
// client gets an error while the row has already been signed in, and nothing rolls that back.
TEST_F(LoginTest, InactiveCompanySignsInButTheLoginStillFails) {
  StartServer();
  HttpResponse r = Login("cici@example.com", "g-cici");
  EXPECT_EQ(r.body, ErrorAt("loginAttendance", kNoRows));
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(staff::kLoginFlagStatement), Logged(staff::kStoreTokenStatement),
                          Logged(staff::kStaffRecordStatement),
                          std::string("Error m_staff select: ") + kNoRows,
                          Executing(staff::kStaffRecordStatement)));
  testdb::TextRow row = Staff("S3");
  ASSERT_TRUE(row[0].has_value());
  // Base64url text starts with eyJ when the encoded bytes start with {" and a letter, as the
  // token's JSON header does. That is enough here; the first-login test checks the whole token.
  EXPECT_TRUE(row[0]->starts_with("eyJ")) << *row[0];
  EXPECT_EQ(row[1], "g-cici");
  EXPECT_EQ(row[2], "Y");

  // Signed in now: the next login skips the update and fails the same way.
  auto before = StaffRows();
  Mark();
  r = Login("cici@example.com", "g-cici");
  // Same answer for the client as the first time; the difference shows in the log, where the store
  // statement no longer appears.
  EXPECT_EQ(r.body, ErrorAt("loginAttendance", kNoRows));
  EXPECT_EQ(StaffRows(), before);
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(staff::kLoginFlagStatement), Logged(staff::kStaffRecordStatement),
                          std::string("Error m_staff select: ") + kNoRows,
                          Executing(staff::kStaffRecordStatement)));
}

TEST_F(LoginTest, NullStaffNumberFailsWithTheScanErrorAfterTheUpdate) {
  // The column has to accept NULL before the row can go in, so the ALTER comes first. S7 is active
  // and signed out, which sends its login through the update before the record is read.
  db().Exec(
      "ALTER TABLE m_staff MODIFY M_StaffNIP VARCHAR(32) NULL;"
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
      "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin) VALUES "
      "('S7', NULL, 'Gita', 'gita@example.com', 'C1', 'Y', 'N')");
  StartServer();
  // The index counts from zero: M_StaffNIP is the second column of the record read, after the
  // staff id. Reordering that select changes this text.
  const std::string scan_error =
      "sql: Scan error on column index 1, name \"M_StaffNIP\": converting NULL to string is "
      "unsupported";
  HttpResponse r = Login("gita@example.com", "g-gita");
  EXPECT_EQ(r.body, ErrorAt("loginAttendance", scan_error));
  EXPECT_THAT(
      NewLog(),
      ElementsAre(Logged(staff::kLoginFlagStatement), Logged(staff::kStoreTokenStatement),
                  Logged(staff::kStaffRecordStatement), "Error m_staff select: " + scan_error,
                  Executing(staff::kStaffRecordStatement)));
  EXPECT_EQ(Staff("S7")[2], "Y") << "the update of statement B stays";
}

// The deployment check fails before the database is touched: one log line, no row read
// or changed.
TEST_F(LoginTest, UnusableKeyFileFailsEveryLoginBeforeAnyDatabaseAccess) {
  // One broken key file per case. The content field selects what is put at the path, and log_line
  // is the single entry each login must then leave.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file; "<dir>": a directory
    std::string log_line;                // with @PATH@ for the file's path
  };
  // The last two cases are well-formed PEM with another block type, so they get past the PEM check
  // and fail on the type name. PKCS#8 uses the header "PRIVATE KEY" and is refused even though it
  // holds a private key.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "read key file: open @PATH@: no such file or directory"},
      {"a directory", "<dir>", "read key file: read @PATH@: is a directory"},
      {"no PEM block", "just some text\n", "bad key data: not PEM-encoded"},
      {"public key", PublicKeyPem(), "unknown key type \"PUBLIC KEY\", want \"RSA PRIVATE KEY\""},
      {"PKCS#8 private key", Pkcs8KeyPem(),
       "unknown key type \"PRIVATE KEY\", want \"RSA PRIVATE KEY\""},
  };
  // Gives each case its own path, so a file or directory left by one case cannot stand in for the
  // missing file of another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = work() + "bad-key-" + std::to_string(n++) + ".pem";
    // Comparing an empty optional with a string is false, so the missing-file case falls through
    // both branches and nothing is created at its path.
    if (c.content == "<dir>") {
      std::filesystem::create_directories(path);
    } else if (c.content) {
      WriteFileText(path, *c.content);
    }
    StartServer({{"privatekey", path}});
    auto before = StaffRows();
    // One signed-out and one signed-in member: even dodi, who needs no new token and presents the
    // matching sign-in id, is refused, because the key is checked before the flag is read.
    for (const char* email : {"ani@example.com", "dodi@example.com"}) {
      Mark();
      HttpResponse r = Login(email, "g-dodi");
      EXPECT_EQ(r.body, ErrorAt("loginAttendance", "INTERNAL_SERVER_ERROR"));
      std::string line = c.log_line;
      // 6 is the length of @PATH@. Lines without the marker stay as they are.
      if (size_t k = line.find("@PATH@"); k != std::string::npos) line.replace(k, 6, path);
      EXPECT_THAT(NewLog(), ElementsAre(line));
    }
    EXPECT_EQ(StaffRows(), before);
  }
}

TEST_F(LoginTest, LogoutClearsTheTokenAndASecondLogoutFails) {
  StartServer();
  HttpResponse r = Logout("dodi@example.com", "g-dodi");
  EXPECT_EQ(r.body, R"({"data":{"logoutAttendance":{"status":"OK","message":"Logout Berhasil"}}})");
  EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kSignedInTokenStatement),
                                    Logged(staff::kSignOutStatement)));
  testdb::TextRow row = Staff("S4");
  // The token column becomes NULL, not an empty text.
  EXPECT_EQ(row[0], std::nullopt);
  EXPECT_EQ(row[1], "g-dodi") << "the sign-in id stays";
  EXPECT_EQ(row[2], "N");

  auto before = StaffRows();
  Mark();
  r = Logout("dodi@example.com", "g-dodi");
  // The flag is N now, so the lookup for a signed-in member finds no row. The sign-in id still
  // matches and is not the reason.
  EXPECT_EQ(r.body, ErrorAt("logoutAttendance", kNoRows));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kSignedInTokenStatement),
                                    std::string("Error m_staff select: ") + kNoRows,
                                    Executing(staff::kSignedInTokenStatement)));
  EXPECT_EQ(StaffRows(), before);

  // The next login issues and stores a new token.
  r = Login("dodi@example.com", "g-dodi");
  row = Staff("S4");
  ASSERT_TRUE(row[0].has_value());
  // The old token was cleared at logout, so getting it back here would mean that it came from
  // somewhere other than the row.
  EXPECT_NE(*row[0], "stored-token-S4");
  EXPECT_EQ(row[2], "Y");
  EXPECT_EQ(r.body, ExpectedStaffJson(db(), "S4"));
}

TEST_F(LoginTest, RefusedLogoutsChangeNothing) {
  // The error field is checked twice for each case, in the client's answer and after the prefix of
  // the log line.
  struct Case {
    const char* name;
    const char* email;
    const char* google;
    std::string error;
  };
  // Hadi matches by e-mail, sign-in id and flag, which leaves the inactive company as the reason
  // for the refusal. Ina shows that a NULL token is not filtered out by the query: the row is
  // found, and reading its first column as a string then fails.
  const std::vector<Case> cases = {
      {"another sign-in id", "dodi@example.com", "g-other", kNoRows},
      {"inactive company, signed in", "hadi@example.com", "g-hadi", kNoRows},
      {"not signed in", "ani@example.com", "", kNoRows},
      {"unknown e-mail", "nobody@example.com", "g-dodi", kNoRows},
      {"signed in with a NULL token", "ina@example.com", "g-ina",
       "sql: Scan error on column index 0, name \"M_StaffToken\": converting NULL to string is "
       "unsupported"},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = StaffRows();
    Mark();
    HttpResponse r = Logout(c.email, c.google);
    EXPECT_EQ(r.body, ErrorAt("logoutAttendance", c.error));
    // The sign-out statement is missing from the list: a failed token lookup ends the logout
    // before anything is written.
    EXPECT_THAT(NewLog(), ElementsAre(Logged(staff::kSignedInTokenStatement),
                                      "Error m_staff select: " + c.error,
                                      Executing(staff::kSignedInTokenStatement)));
    EXPECT_EQ(StaffRows(), before);
  }
}

}  // namespace
}  // namespace att::e2e::svc
