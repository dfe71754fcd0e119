// The statements the services run, their own texts, against db/schema.sql and the demo
// data, straight on the connection pool.
#include "internal/staff/statements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string_view>

#include "internal/transabsensi/statements.h"
#include "pkg/database/database.h"
#include "tests/support/codec.h"
#include "tests/support/testdb.h"

namespace att {
namespace {

using database::Arg;
using database::DB;
using database::Rows;

using staff::kLoginFlagStatement;
using staff::kSignedInTokenStatement;
using staff::kSignOutStatement;
using staff::kStaffRecordStatement;
using staff::kStoreTokenStatement;
using transabsensi::kCompanyStatement;
using transabsensi::kDayStatement;
using transabsensi::kDistanceStatement;
using transabsensi::kInsertStatement;
using transabsensi::kRangeStatement;
using transabsensi::kTokenAndNipStatement;
using transabsensi::kTokenStatement;

// Builds the bound arguments in the order given, which must be the order of the question marks in
// the statement. Each text is copied into its own std::string. The helper makes text arguments
// only, so an integer is appended by the caller and NULL is written as std::monostate.
std::vector<Arg> Texts(std::initializer_list<const char*> texts) {
  std::vector<Arg> args;
  for (const char* t : texts) args.emplace_back(std::string(t));
  return args;
}

// Keeps two ways into the same data: db() seeds tables and looks at the stored rows, while pool()
// runs the statements under test. A fault in one path is therefore not hidden by using it for both
// the change and the check.
class StatementsTest : public att::testdb::DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here.
    // Without this return the seeding below would run although the test is already marked as
    // skipped.
    if (IsSkipped()) return;
    // Each seeded row serves a case: C1 is active and C2 is not, while both staff members are
    // active, so S2 is shut out by the company alone. S1 has a NULL phone for the scan checks and
    // a NULL M_StaffLastUpdated, so that a later value proves an update was stamped.
    db().Exec(R"(
      INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, M_CompanyLatitude,
        M_CompanyLongitude, M_CompanyMaxDistance) VALUES
        ('C1', 'PT Cahaya Nusantara', 'Y', '-6.2000', '106.8166', 100),
        ('C2', 'CV Tutup', 'N', '0', '0', 100);
      INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp,
        M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn,
        M_StaffCreated, M_StaffLastUpdated) VALUES
        ('S1', 'NIP-A01', 'Sari Wulandari', 'sari@cahaya.test', NULL, 'C1', 'Y', 'N', NULL, '',
         '2024-01-02 03:04:05', NULL),
        ('S2', 'NIP-B02', 'Joko Prasetyo', 'joko@tutup.test', '0812', 'C2', 'Y', 'N', NULL, '',
         '2024-01-02 03:04:05', NULL);)");
    pool_ = OpenPool();
  }
  // Valid only once SetUp has run to its end; before that, or after a skip, the pointer is still
  // null.
  DB& pool() { return *pool_; }
  std::unique_ptr<DB> pool_;
};

// The steps build on each other: the stored token is what the record query reads, and sign-out
// then clears it. Moving a step changes what the later ones must expect.
TEST_F(StatementsTest, LoginAndLogoutStatements) {
  std::string flag;
  ASSERT_FALSE(pool().QueryRow(kLoginFlagStatement, Texts({"sari@cahaya.test"})).Scan(&flag));
  EXPECT_EQ(flag, "N");

  // Arguments are token, Google ID, e-mail. An UPDATE that matches no row is not an SQL error, so
  // success here proves little; the record read next shows that the row really changed.
  ASSERT_FALSE(pool().Exec(kStoreTokenStatement, Texts({"tok.en.1", "g-123", "sari@cahaya.test"})));

  std::string id, nip, name, email, company_id, active, login, token, google;
  // These four are read as optional so that NULL arrives as std::nullopt instead of failing the
  // scan. S1 has no phone, so at least that one is needed.
  std::optional<std::string> phone, company_name, created, updated;
  // Scan fills its targets by position, so the thirteen pointers must follow the select list
  // exactly. Swapping two text columns would raise no error, only put values in the wrong
  // variables.
  att::Err err = pool()
                     .QueryRow(kStaffRecordStatement, Texts({"g-123", "sari@cahaya.test"}))
                     .Scan(&id, &nip, &name, &email, &phone, &company_id, &company_name, &active,
                           &login, &token, &google, &created, &updated);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(id, "S1");
  EXPECT_EQ(nip, "NIP-A01");
  EXPECT_EQ(phone, std::nullopt);
  EXPECT_EQ(company_id, "C1");
  EXPECT_EQ(company_name, "PT Cahaya Nusantara");
  EXPECT_EQ(login, "Y");
  EXPECT_EQ(token, "tok.en.1");
  EXPECT_EQ(google, "g-123");
  EXPECT_EQ(created, "2024-01-02 03:04:05");
  ASSERT_TRUE(updated);  // ON UPDATE stamped the change of statement B
  // The stamp depends on the clock, so only its shape is checked: ten characters of date, a space
  // and eight of time make 19.
  EXPECT_EQ(updated->size(), 19u);

  // E-mail addresses match without regard to case; tokens only byte for byte.
  ASSERT_FALSE(pool().QueryRow(kLoginFlagStatement, Texts({"SARI@Cahaya.test"})).Scan(&flag));
  std::string ignored;
  // Staff and company match the row, so the letter case of the token is the only thing that can
  // make this fail.
  EXPECT_TRUE(pool().QueryRow(kTokenStatement, Texts({"TOK.EN.1", "S1", "C1"})).Scan(&ignored));

  // The phone is NULL: a caller reading it as required text gets the scan error.
  err = pool()
            .QueryRow(kStaffRecordStatement, Texts({"g-123", "sari@cahaya.test"}))
            .Scan(&id, &nip, &name, &email, &ignored, &company_id, &company_name, &active, &login,
                  &token, &google, &created, &updated);
  // Must stop the test when there is no error, because the next check reads the message through
  // err. The index in that message counts from zero, so 4 is the fifth column, the phone.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "sql: Scan error on column index 4, name \"M_StaffNoHp\": converting NULL to string "
            "is unsupported");

  // Inactive company: no staff record.
  EXPECT_EQ(pool()
                .QueryRow(kStaffRecordStatement, Texts({"", "joko@tutup.test"}))
                .Scan(&id, &nip, &name, &email, &phone, &company_id, &company_name, &active, &login,
                      &token, &google, &created, &updated)
                ->message(),
            "sql: no rows in result set");

  std::string stored;
  // Finds the row only because the store statement set M_StaffIsLogin to 'Y' and saved g-123.
  ASSERT_FALSE(
      pool().QueryRow(kSignedInTokenStatement, Texts({"g-123", "sari@cahaya.test"})).Scan(&stored));
  EXPECT_EQ(stored, "tok.en.1");
  ASSERT_FALSE(pool().Exec(kSignOutStatement, Texts({"sari@cahaya.test"})));
  // Read as a row of optional texts, so a token set to NULL is told apart from one set to an empty
  // string.
  EXPECT_EQ(db().Query("SELECT M_StaffIsLogin, M_StaffToken FROM m_staff WHERE M_StaffID = 'S1'"),
            (std::vector<att::testdb::TextRow>{{"N", std::nullopt}}));
  // Sign-out leaves the Google ID in place, so it is the login flag 'N' that removes the row. The
  // exact message matters: if the flag were not tested, the row would come back and its NULL token
  // would give a scan error instead.
  EXPECT_EQ(pool()
                .QueryRow(kSignedInTokenStatement, Texts({"g-123", "sari@cahaya.test"}))
                .Scan(&stored)
                ->message(),
            "sql: no rows in result set");
}

TEST_F(StatementsTest, DistanceStatements) {
  std::string lat, lon;
  int64_t max = 0;
  ASSERT_FALSE(pool().QueryRow(kCompanyStatement, Texts({"C1"})).Scan(&lat, &lon, &max));
  EXPECT_EQ(lat, "-6.2000");
  EXPECT_EQ(lon, "106.8166");
  EXPECT_EQ(max, 100);
  // C2 exists but is inactive, and is reported just like a company that is not there.
  EXPECT_EQ(pool().QueryRow(kCompanyStatement, Texts({"C2"})).Scan(&lat, &lon, &max)->message(),
            "sql: no rows in result set");

  // No distance is negative, so a target left unfilled cannot pass for the expected 0.
  double d = -1;
  ASSERT_FALSE(
      pool()
          .QueryRow(kDistanceStatement, Texts({"-6.2000", "106.8166", "-6.2000", "106.8166"}))
          .Scan(&d));
  EXPECT_EQ(d, 0);

  std::string status;
  // The range statement takes the four coordinates as text and then the maximum as an integer, in
  // fifth place.
  std::vector<Arg> range = Texts({"-6.2000", "106.8166", "-6.2000", "106.8166"});
  range.emplace_back(int64_t{100});
  ASSERT_FALSE(pool().QueryRow(kRangeStatement, range).Scan(&status));
  EXPECT_EQ(status, "range");
  // Only the maximum is replaced. The distance is 0 in both runs: 0 is below 100, giving "range",
  // but not below 0, giving "not range".
  range.back() = int64_t{0};  // strict: a distance equal to the maximum is out of range
  ASSERT_FALSE(pool().QueryRow(kRangeStatement, range).Scan(&status));
  EXPECT_EQ(status, "not range");
}

// One degree of great circle is 6371000 * pi / 180, about 111195 m, and opposite points are 180
// times that, about 20015 km. The date line case must also give one degree, although the
// longitudes differ by 359.
TEST_F(StatementsTest, DistanceFunctionIsHaversineInMetres) {
  const double R = 6371000, deg = std::numbers::pi / 180;
  struct Case {
    const char *lat1, *lon1, *lat2, *lon2;
    double want;
  };
  // Along the equator and along a meridian the great circle is R times the angle.
  const Case cases[] = {
      {"0", "0", "0", "1", R * deg},
      {"0", "0", "1", "0", R * deg},
      {"-6.2", "106.8", "-6.2", "106.8", 0},
      {"90", "0", "-90", "0", R * std::numbers::pi},
      {"0", "0", "0", "180", R * std::numbers::pi},
      {"0", "179.5", "0", "-179.5", R * deg},  // across the date line
      // On the parallel at 60 degrees: 2R asin(cos(60) sin(0.5 deg)).
      {"60", "0", "60", "1", 2 * R * std::asin(0.5 * std::sin(0.5 * deg))},
  };
  for (const Case& c : cases) {
    double d = -1;
    ASSERT_FALSE(
        pool().QueryRow(kDistanceStatement, Texts({c.lat1, c.lon1, c.lat2, c.lon2})).Scan(&d));
    // One metre of tolerance absorbs rounding even on the longest path. A wrong distance does not
    // stop the loop, so the coordinates are printed to tell which case failed.
    EXPECT_NEAR(d, c.want, 1.0) << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
  }
}

// "abc" and the empty text both count as 0, so the first query measures from (0, 0) to (0, 1), one
// degree.
TEST_F(StatementsTest, DistanceOfTextThatIsNoNumberIsNoError) {
  // Non-numeric text reads as MariaDB's numeric value of it; no statement breaks.
  double d = -1;
  ASSERT_FALSE(pool().QueryRow(kDistanceStatement, Texts({"abc", "", "0", "1"})).Scan(&d));
  EXPECT_NEAR(d, 6371000 * std::numbers::pi / 180, 1.0);
  std::string status;
  // All four texts count as 0, so the distance is 0, which is below 5.
  std::vector<Arg> range = Texts({"x", "y", "z", "w"});
  range.emplace_back(int64_t{5});
  ASSERT_FALSE(pool().QueryRow(kRangeStatement, range).Scan(&status));
  EXPECT_EQ(status, "range");
  // A number of 100000 digits is far beyond a double, so no value is expected; the query must
  // merely succeed and return something other than NULL.
  std::string long_text(100000, '7');
  ASSERT_FALSE(pool()
                   .QueryRow(kDistanceStatement,
                             {long_text, std::string("0"), std::string("0"), std::string("0")})
                   .Scan(&d));

  // NULL in, NULL out: a caller reading a double gets a scan error.
  att::Err err = pool()
                     .QueryRow(kDistanceStatement, {std::monostate{}, std::string("0"),
                                                    std::string("0"), std::string("0")})
                     .Scan(&d);
  ASSERT_TRUE(err);
  // The column has no alias, so its name is the expression itself, and renaming the function in
  // the statement changes this message.
  EXPECT_EQ(err->message(),
            "sql: Scan error on column index 0, name \"distance_v2(?, ?, ?, ?)\": converting NULL "
            "to double is unsupported");
}

TEST_F(StatementsTest, AttendanceStatements) {
  // Sets the token directly, so this test does not depend on the login statements.
  db().Exec(
      "UPDATE m_staff SET M_StaffToken = 'tok-S1', M_StaffIsLogin = 'Y' WHERE M_StaffID = 'S1'");
  std::string token, nip;
  ASSERT_FALSE(pool().QueryRow(kTokenStatement, Texts({"tok-S1", "S1", "C1"})).Scan(&token));
  EXPECT_EQ(token, "tok-S1");
  ASSERT_FALSE(
      pool().QueryRow(kTokenAndNipStatement, Texts({"tok-S1", "S1", "C1"})).Scan(&token, &nip));
  // Stored as NIP-A01 but returned in lower case, the form used in the file names below.
  EXPECT_EQ(nip, "nip-a01");
  EXPECT_EQ(pool()
                .QueryRow(kTokenAndNipStatement, Texts({"tok-S1", "S1", "C2"}))
                .Scan(&token, &nip)
                ->message(),
            "sql: no rows in result set");

  // Clock in and out with the ten text arguments.
  ASSERT_FALSE(
      pool().Exec(kInsertStatement,
                  Texts({"1", "S1", "C1", "07:08:09", "-6.2001", "106.8167", "12.5",
                         "clockin_nip-a01_x.jpg", "clockin/2024-03/clockin_nip-a01_x.jpg", "Y"})));
  // Coordinates that are no numbers and empty file names are accepted and stored as they stand.
  ASSERT_FALSE(pool().Exec(kInsertStatement,
                           Texts({"2", "S1", "C1", "17:30:00", "a", "b", "c", "", "", "Y"})));
  EXPECT_EQ(db().Query("SELECT T_TransactionM_AbsensiTypeID, T_TransactionClockAbsensi, "
                       "T_TransactionCurrentLatitude, T_TransactionFileName, "
                       "T_TransactionIsActive, DATE(T_TransactionDate) = CURDATE(), "
                       "T_TransactionCreated IS NOT NULL FROM t_transaction ORDER BY 1"),
            (std::vector<att::testdb::TextRow>{
                {"1", "07:08:09", "-6.2001", "clockin_nip-a01_x.jpg", "Y", "1", "1"},
                {"2", "17:30:00", "a", "", "Y", "1", "1"}}));

  // The day query sees today's rows between 01:00:00 and 23:00:00 inclusive, clock-ins
  // first, as texts. Dates are set explicitly so that the test does not depend on the hour.
  db().Exec(R"(DELETE FROM t_transaction;
    INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,
      T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, T_TransactionIsActive)
    VALUES
      (2, 'S1', 'C1', '17:05:59', CONCAT(CURDATE(), ' 23:00:00'), 'Y'),
      (1, 'S1', 'C1', '07:08:09', CONCAT(CURDATE(), ' 01:00:00'), 'Y'),
      (1, 'S1', 'C1', '06:00:00', CONCAT(CURDATE(), ' 00:59:59'), 'Y'),
      (1, 'S1', 'C1', '06:01:00', CONCAT(CURDATE(), ' 23:00:01'), 'Y'),
      (1, 'S1', 'C1', '06:02:00', CONCAT(CURDATE() - INTERVAL 1 DAY, ' 12:00:00'), 'Y'),
      (1, 'S1', 'C1', '06:03:00', CONCAT(CURDATE(), ' 12:00:00'), 'N'),
      (3, 'S1', 'C1', '06:04:00', CONCAT(CURDATE(), ' 12:00:00'), 'Y'),
      (1, 'S1', 'C2', '06:05:00', CONCAT(CURDATE(), ' 12:00:00'), 'Y'),
      (1, 'S2', 'C1', '06:06:00', CONCAT(CURDATE(), ' 12:00:00'), 'Y'))");
  // Of the nine rows two remain. The other seven each break a single condition: one second too
  // early, one second too late, yesterday, inactive, type 3, another company, another staff
  // member.
  Rows rows = pool().Query(kDayStatement, Texts({"S1", "C1"}));
  std::vector<std::string> got;
  while (rows.Next()) {
    std::string type, clock;
    ASSERT_FALSE(rows.Scan(&type, &clock));
    got.push_back(type + " " + clock);
  }
  // Next also ends the loop when reading fails, so this tells a failure from the true end of the
  // rows.
  ASSERT_FALSE(rows.Err());
  // The clock text is cut to minutes, not rounded: 17:05:59 gives 17:05. The clock-in comes first
  // although it was inserted second.
  EXPECT_EQ(got, (std::vector<std::string>{"1 07:08", "2 17:05"}));
}

// The demo data is loaded on top of the fixture's rows, so the counts are limited to DEMO- IDs.
// Without that, C2 would add to the inactive companies and S1 to the missing phones.
TEST_F(StatementsTest, DemoDataFitsTheSchema) {
  db().ExecFile(att::testdb::DemoDataPath());
  std::string flag;
  ASSERT_FALSE(pool()
                   .QueryRow(kLoginFlagStatement, Texts({"ayu.kartika@sinarmentari.example"}))
                   .Scan(&flag));
  EXPECT_EQ(flag, "N");
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM m_company WHERE M_CompanyIsActive = 'N' "
                            "AND M_CompanyID LIKE 'DEMO-%'"),
            "1");
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM m_staff WHERE M_StaffIsActive = 'N' "
                            "AND M_StaffID LIKE 'DEMO-%'"),
            "1");
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM m_staff WHERE M_StaffNoHp IS NULL "
                            "AND M_StaffID LIKE 'DEMO-%'"),
            "1");
}

// The texts are what the log shows for every statement, so any edit of one, even of its
// layout, changes the log. They are pinned here by digest: a deliberate change updates
// the digest with it; a stray one fails here.
using e2e::Sha256Hex;

// A plain TEST without the fixture, since hashing constants needs no database; it still runs where
// the others are skipped.
TEST(StatementTextsTest, EveryTextIsTheOneTheLogHasAlwaysShown) {
  struct Case {
    const char* name;
    std::string_view text;
    const char* sha256;
  };
  // The list is kept by hand, so a new statement is pinned only once it is added here.
  const Case cases[] = {
      {"login flag", kLoginFlagStatement,
       "507e8836a04aeb3478b2f49344be0d98a9848349fd32a236028205aa2908281e"},
      {"store token", kStoreTokenStatement,
       "6e7382c4f8a9fe70a5422d6a7a229d550ca5d4b6e215ef653f74f03788551e3e"},
      {"staff record", kStaffRecordStatement,
       "d3b5e57928c91c81e804cdf23c7f089b6fb5b9d89e10ee61bc0472cc4026c0ff"},
      {"signed-in token", kSignedInTokenStatement,
       "86c26b0261c09c14395a2e18212f2b537f6ceaa8ecbdc2d68177acb07ef7cc03"},
      {"sign out", kSignOutStatement,
       "7b4b7bc96daa184ae96ae677267ea1bfb963807ed7297058b9b770e87372e878"},
      {"company", kCompanyStatement,
       "90baa25cd0ce8ea8c428b6180006cf3594448b7c3bf18fb4070a935a88f133a1"},
      {"distance", kDistanceStatement,
       "436e388fe739e4f4bc6379de372989110c7ae3ae1ed357743997e7d0dc43f04f"},
      {"range", kRangeStatement,
       "b136397e1d1e8fd5ffd43a0741b4d73d479873958d1d5557e702be9a820545d5"},
      {"token", kTokenStatement,
       "97611080f5ab5403f2d214f5ffa44be2eea238d32ba7cfc5c2787c465768cff5"},
      {"token and NIP", kTokenAndNipStatement,
       "da6283b295714f1bec40a4c16e7db9f9c6c0902a6f9e8639e755af1ef6444f4e"},
      {"day", kDayStatement, "2c44859d711d8150893a44ab30d94868dfd227b2c65eb42fdaa522d73352fa8e"},
      {"insert", kInsertStatement,
       "4e1d091ba8ad18b6beaa15720b61b5a782e805c9e3718a25648168299c3899da"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.text), c.sha256) << c.name;
}

}  // namespace
}  // namespace att
