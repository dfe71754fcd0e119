/*
 * Runs the distance check, the day's attendance check and clock in / clock out against a database
 * that the shared fixture provides with companies, staff and tokens. The tests call a service on
 * an empty record and then look at the returned value or error, at the rows in t_transaction, at
 * the photo folder and at the captured log lines. Log lines are compared by position, so the order
 * in which a service runs its statements is part of what is pinned here. Tests that need a failure
 * alter, rename or replace database objects first and call the service afterwards.
 */
#include "internal/transabsensi/transabsensi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/transabsensi/statements.h"
#include "pkg/log/log.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/texts.h"

namespace att::transabsensi {
namespace {

using e2e::Collapse;
using e2e::Executing;
using e2e::Logged;
using e2e::ReadFileText;
using servicetest::Collapsed;
using ::testing::ElementsAre;

// Fixed clock for the clock-in and clock-out tests. Its month gives the folder 202403, and its
// single-digit parts show zero padding: 2024-03-05_07_08_09 in file names, 07:08:09 in the row.
LocalTime March5() { return LocalTime{2024, 3, 5, 7, 8, 9}; }

// ---------------------------------------------------------------------------------------
// Distance check

class CheckDistanceTest : public servicetest::ServiceTest {};

// Replaces the database's distance with a chosen SQL expression, so the coordinates passed below
// have no influence and only the comparison and the number formatting are under test.
TEST_F(CheckDistanceTest, DecidesStrictlyAndFormatsTheDistance) {
  struct Case {
    std::string distance_sql;
    int max;
    std::string current_text;
    bool in_range;
  };
  // The texts pin how a double is written: 1e21 and 0.0000001 come out as plain digits without an
  // exponent, and whole numbers have no decimal point. The exponent literals in 1e-1 + 2e-1 make
  // MySQL add doubles rather than exact decimals, which gives 0.30000000000000004 instead of 0.3.
  // A radius of -5 admits no distance, just as 0 does.
  const Case cases[] = {
      {"150.25", 100, "150.25", false},
      {"100", 100, "100", false},  // equal to the radius is outside
      {"99.999", 100, "99.999", true},
      {"0", 100, "0", true},
      {"0", 0, "0", false},  // a zero radius admits nothing
      {"1e21", 100, "1000000000000000000000", false},
      {"1e-1 + 2e-1", 1, "0.30000000000000004", true},
      {"0.0000001", 1, "0.0000001", true},
      {"12.5", -5, "12.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance_sql + " vs " + std::to_string(c.max));
    FixDistance(c.distance_sql);
    // The radius lives in the company row, so each case rewrites C1 before the call.
    db().Exec("UPDATE m_company SET M_CompanyMaxDistance = " + std::to_string(c.max) +
              " WHERE M_CompanyID = 'C1'");
    auto r = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", "C1", "-6.2", "106.8");
    // The streamed message is evaluated only when the assertion fails, that is, when an error
    // exists, so the dereference never meets an empty error.
    ASSERT_FALSE(r.error) << r.error->message();
    ASSERT_TRUE(r.value);
    const std::string max = std::to_string(c.max);
    EXPECT_EQ(r.value->Status, "OK");
    EXPECT_EQ(r.value->MaxDistance, max);
    EXPECT_EQ(r.value->CurrentDistance, c.current_text);
    EXPECT_EQ(r.value->Unit, "m");
    // Selfie is the inverse of being in range: "FALSE" means no photo is needed. Only the
    // out-of-range message carries the two numbers, and it must use the same text as the
    // MaxDistance and CurrentDistance fields.
    if (c.in_range) {
      EXPECT_EQ(r.value->Selfie, "FALSE");
      EXPECT_EQ(r.value->Message, "Masih dalam jarak absensi");
    } else {
      EXPECT_EQ(r.value->Selfie, "TRUE");
      EXPECT_EQ(r.value->Message, "Max Distance : " + max +
                                      " meter. Current Distance: " + c.current_text +
                                      ". Jauh dari area absensi, perlu foto selfie");
    }
  }
}

// No FixDistance here, so the result depends on argument order and units of distance_v2 as well as
// on the company position stored for C1.
TEST_F(CheckDistanceTest, UsesTheStoredFunctionOnTheCompanyPosition) {
  // The real function: standing on the office is 0 m away; about 1.1 km north is not.
  auto here = TransAbsensiCheckDistanceResponse{}.CheckDistance("", "C1", "-6.2000", "106.8166");
  ASSERT_TRUE(here.value);
  EXPECT_EQ(here.value->CurrentDistance, "0");
  EXPECT_EQ(here.value->Selfie, "FALSE");
  auto away = TransAbsensiCheckDistanceResponse{}.CheckDistance("", "C1", "-6.1900", "106.8166");
  ASSERT_TRUE(away.value);
  EXPECT_EQ(away.value->Selfie, "TRUE");
  // The latitudes differ by 0.01 degree. One degree is about 111.19 km on a sphere of radius 6371
  // km, so the distance is about 1111.9 m; the text is parsed back to a number to allow 1 m of
  // tolerance.
  EXPECT_NEAR(std::stod(*away.value->CurrentDistance), 1111.9, 1.0);
}

// An unknown staff id must give the same answer as a known one, since the check depends only on
// the company and the position.
TEST_F(CheckDistanceTest, IgnoresTheStaffId) {
  auto a = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", "C1", "-6.19", "106.81");
  auto b = TransAbsensiCheckDistanceResponse{}.CheckDistance("nobody", "C1", "-6.19", "106.81");
  ASSERT_TRUE(a.value && b.value);
  EXPECT_EQ(a.value->Message, b.value->Message);
  EXPECT_EQ(a.value->CurrentDistance, b.value->CurrentDistance);
}

TEST_F(CheckDistanceTest, LogsEachStatementWithoutItsPlaceholders) {
  FixDistance("150.25");
  log::Capture cap;
  auto r = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", "C1", "1", "2");
  ASSERT_TRUE(r.value);
  // ElementsAre demands exactly these three lines in this order: the company is read first, then
  // the distance, then the range decision.
  EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kCompanyStatement), Logged(kDistanceStatement),
                                          Logged(kRangeStatement)));
}

TEST_F(CheckDistanceTest, CompanyLookupFailures) {
  // The column must accept NULL before C3 can be inserted with a NULL latitude.
  db().Exec("ALTER TABLE m_company MODIFY M_CompanyLatitude VARCHAR(64) NULL");
  db().Exec(R"(INSERT INTO m_company (M_CompanyID, M_CompanyIsActive, M_CompanyLatitude,
                 M_CompanyLongitude, M_CompanyMaxDistance)
               VALUES ('C3', 'Y', NULL, '1', 10))");
  struct Case {
    std::string company;
    std::string error_start;
  };
  // An inactive company and an unknown one are indistinguishable to the caller. A NULL latitude
  // differs: the row is found, but its first column cannot be read into the result.
  const Case cases[] = {
      {"C2", "sql: no rows in result set"},  // inactive
      {"nope", "sql: no rows in result set"},
      {"C3", "sql: Scan error on column index 0"},  // NULL latitude
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company);
    log::Capture cap;
    auto r = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", c.company, "1", "2");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith(c.error_start));
    // A failing statement leaves three lines: the statement, the error with its message, and the
    // statement once more in its "executing" form. No distance statement follows, so the service
    // stops at the first failure.
    EXPECT_THAT(Collapsed(cap),
                ElementsAre(Logged(kCompanyStatement),
                            "Error m_company select max distance: " + r.error->message(),
                            Executing(kCompanyStatement)));
  }
}

// The company lookup succeeds and the second statement yields NULL, which cannot be converted. The
// range statement is missing from the log because it is never reached.
TEST_F(CheckDistanceTest, NullDistanceFailsAtTheDistanceStatement) {
  FixDistance("NULL");
  log::Capture cap;
  auto r = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", "C1", "1", "2");
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error->message(), ::testing::HasSubstr("converting NULL"));
  EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kCompanyStatement), Logged(kDistanceStatement),
                                          "Error m_staff select: " + r.error->message(),
                                          Executing(kDistanceStatement)));
}

// The service evaluates distance_v2 twice, once to fetch the number and once inside the range
// statement. The counter table tells the calls apart: the first raises n to 1 and returns 5, the
// second raises it to 2 and signals an error.
TEST_F(CheckDistanceTest, RangeStatementFailure) {
  // A function that answers once and then fails: the second evaluation raises an error.
  db().Exec(R"(CREATE TABLE calls (n INT);
    INSERT INTO calls VALUES (0);
    DROP FUNCTION IF EXISTS distance_v2;
    CREATE FUNCTION distance_v2(a LONGTEXT, b LONGTEXT, c LONGTEXT, d LONGTEXT)
      RETURNS DOUBLE MODIFIES SQL DATA
      BEGIN
        UPDATE calls SET n = n + 1;
        IF (SELECT n FROM calls) > 1 THEN
          SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'second call';
        END IF;
        RETURN 5;
      END)");
  log::Capture cap;
  auto r = TransAbsensiCheckDistanceResponse{}.CheckDistance("S1", "C1", "1", "2");
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error->message(), ::testing::HasSubstr("second call"));
  auto lines = Collapsed(cap);
  // Three statement lines come first, then the error and the repeated statement at indexes 3 and
  // 4. The size is asserted so that indexing cannot run past the end.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Error m_staff select: " + r.error->message());
  EXPECT_EQ(lines[4], Executing(kRangeStatement));
}

// ---------------------------------------------------------------------------------------
// Attendance-time check

class CheckTimeTest : public servicetest::ServiceTest {
 protected:
  // An attendance row stamped today at `time` (database date) with clock `clock`.
  void AddToday(int type, const std::string& staff, const std::string& company,
                const std::string& time, const std::string& clock, char active = 'Y') {
    // The day comes from CURDATE() on the server, not from the test process, because the service
    // also takes "today" from the database. `time` decides whether the row falls in the window,
    // while `clock` is the value reported back, so a test can set them apart.
    db().Exec(
        "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,"
        " T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate,"
        " T_TransactionIsActive) VALUES (" +
        std::to_string(type) + ", '" + staff + "', '" + company + "', '" + clock +
        "', CONCAT(CURDATE(), ' " + time + "'), '" + std::string(1, active) + "')");
  }

  // Calls the service for company C1 and expects no error. A missing record becomes an empty one,
  // so the caller's field comparisons fail instead of dereferencing nothing.
  model::TransAbsensiCheckTimeAttendanceResponse Check(const std::string& staff = "S1",
                                                       const std::string& token = "tok-s1") {
    auto r = TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance(staff, "C1", token);
    EXPECT_FALSE(r.error) << r.error->message();
    return r.value.value_or(model::TransAbsensiCheckTimeAttendanceResponse{});
  }
};

// The clock texts are cut to hours and minutes, not rounded: 17:01:59 is reported as 17:01. The
// first single-row case is stamped 07:10:00 with clock 07:08:09 and must report 07:08, which shows
// that the clock column is the source.
TEST_F(CheckTimeTest, ReportsTodaysAttendance) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string message, in, out, is_in, is_out;
  };
  const Case cases[] = {
      {"nothing", [] {}, "Belum Ada Absen", "", "", "FALSE", "FALSE"},
      {"clock-in only", [&] { AddToday(1, "S1", "C1", "07:10:00", "07:08:09"); }, "Sudah Ada Absen",
       "07:08", "", "TRUE", "FALSE"},
      {"clock-out only", [&] { AddToday(2, "S1", "C1", "17:00:00", "17:01:59"); },
       "Sudah Ada Absen", "", "17:01", "FALSE", "TRUE"},
      {"both",
       [&] {
         // The clock-out is inserted before the clock-in, so the two times must be told apart by
         // type and not by row order.
         AddToday(2, "S1", "C1", "17:00:00", "17:05:00");
         AddToday(1, "S1", "C1", "07:00:00", "07:00:30");
       },
       "Sudah Ada Absen", "07:00", "17:05", "TRUE", "TRUE"},
      {"window edges count",
       [&] {
         // Both limits are inclusive: stamps of exactly 01:00:00 and 23:00:00 are found.
         AddToday(1, "S1", "C1", "01:00:00", "01:00:00");
         AddToday(2, "S1", "C1", "23:00:00", "23:00:00");
       },
       "Sudah Ada Absen", "01:00", "23:00", "TRUE", "TRUE"},
      {"outside the window, inactive, other type, other staff or company",
       [&] {
         // Seven rows, and each misses on one point: too early, too late, inactive, type 3,
         // another staff member, another company, and yesterday. If the query lost one of its
         // conditions, the matching row would turn the answer into "Sudah Ada Absen".
         AddToday(1, "S1", "C1", "00:30:00", "00:30:00");
         AddToday(1, "S1", "C1", "23:30:00", "23:30:00");
         AddToday(1, "S1", "C1", "08:00:00", "08:00:00", 'N');
         AddToday(3, "S1", "C1", "08:00:00", "08:00:00");
         AddToday(1, "S2", "C1", "08:00:00", "08:00:00");
         AddToday(1, "S1", "C2", "08:00:00", "08:00:00");
         db().Exec(
             "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID,"
             " T_TransactionM_StaffID, T_TransactionM_CompanyID,"
             " T_TransactionClockAbsensi, T_TransactionDate) VALUES (1, 'S1', 'C1',"
             " '08:00:00', CONCAT(CURDATE() - INTERVAL 1 DAY, ' 08:00:00'))");
       },
       "Belum Ada Absen", "", "", "FALSE", "FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one database, so rows of the previous case have to go before the next setup
    // runs.
    db().Exec("DELETE FROM t_transaction");
    c.setup();
    auto r = Check();
    EXPECT_EQ(r.Status, "OK");
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.JamClockIn, c.in);
    EXPECT_EQ(r.JamClockOut, c.out);
    EXPECT_EQ(r.IsAbsenClockIn, c.is_in);
    EXPECT_EQ(r.IsAbsenClockOut, c.is_out);
  }
}

TEST_F(CheckTimeTest, LogsTheDayStatementWithItsIds) {
  AddToday(1, "S1", "C1", "07:00:00", "07:00:00");
  log::Capture cap;
  Check();
  std::string day(kDayStatement);
  // This statement is logged with its ids filled in, in double quotes. Each find returns the first
  // remaining placeholder, so the staff id must be replaced before the company id.
  day.replace(day.find('?'), 1, "\"S1\"");
  day.replace(day.find('?'), 1, "\"C1\"");
  auto lines = Collapsed(cap);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Logged(kTokenStatement));
  EXPECT_EQ(lines[1], Collapse(day));
}

TEST_F(CheckTimeTest, EmptyDayIsLogged) {
  log::Capture cap;
  Check();
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // An empty day is a normal result, yet it is logged in the style of an error; "<nil>" stands
  // where an error text would be, as there is none.
  EXPECT_EQ(lines[2], "Error Data Tidak Ada: <nil>");
}

TEST_F(CheckTimeTest, TokenMustBeTheStoredOneOfThatStaffAndCompany) {
  // Clears the stored token as a logout would, so that S2's former token no longer matches.
  db().Exec("UPDATE m_staff SET M_StaffToken = NULL WHERE M_StaffID = 'S2'");
  struct Case {
    std::string staff, company, token;
  };
  // Every mismatch gives the same "no rows" error, so a caller cannot learn from it whether the
  // staff member, the company or the token was wrong.
  const Case cases[] = {
      {"S1", "C1", "wrong"},  {"S2", "C1", "tok-s1"},  // another staff member's token
      {"S1", "C2", "tok-s1"},                          // another company
      {"S2", "C1", "tok-s2"},                          // cleared by logout
      {"S4", "C1", "tok-s4"},                          // inactive staff member
      {"S1", "C1", "TOK-S1"},                          // tokens compare exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staff + "/" + c.company + "/" + c.token);
    log::Capture cap;
    auto r =
        TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance(c.staff, c.company, c.token);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "sql: no rows in result set");
    auto lines = Collapsed(cap);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Error m_staff select token: sql: no rows in result set");
    EXPECT_EQ(lines[2], Executing(kTokenStatement));
  }
}

// A third outcome besides record and error: the lookup succeeds, but the stored token is empty, so
// both members stay unset. Callers must test both before they use either.
TEST_F(CheckTimeTest, EmptyStoredTokenGivesNeitherRecordNorError) {
  log::Capture cap;
  auto r = TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance("S3", "C1", "");
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.error);
  auto lines = Collapsed(cap);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Error Token Kosong, Silahkan Login Dulu: <nil>");
  EXPECT_EQ(lines[2], Executing(kTokenStatement));
}

// Two different failures after a good token check. The first block needs t_transaction in place,
// so the block that renames it has to come second.
TEST_F(CheckTimeTest, DayQueryAndRowFailures) {
  {
    // A NULL clock time lets the query succeed and makes reading the row fail, which is logged in
    // one line without repeating the statement.
    db().Exec("ALTER TABLE t_transaction MODIFY T_TransactionClockAbsensi TIME NULL");
    db().Exec(
        "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,"
        " T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate) VALUES"
        " (1, 'S1', 'C1', NULL, CONCAT(CURDATE(), ' 08:00:00'))");
    log::Capture cap;
    auto r = TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance("S1", "C1", "tok-s1");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::HasSubstr("converting NULL"));
    auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Error scanning row: " + r.error->message());
  }
  {
    // With the table gone the query itself fails, with MySQL's error 1146 for a missing table.
    // This path adds two lines, the error and the repeated statement, after the token and day
    // statements.
    db().Exec("RENAME TABLE t_transaction TO t_transaction_gone");
    log::Capture cap;
    auto r = TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance("S1", "C1", "tok-s1");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith("Error 1146 (42S02)"));
    auto lines = Collapsed(cap);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              "Error m_company select jam_clock_in dan jam_clock_out: " + r.error->message());
    EXPECT_EQ(lines[3], Executing(kDayStatement));
  }
}

// ---------------------------------------------------------------------------------------
// Clock in and clock out

class ClockTest : public servicetest::ServiceTest {
 protected:
  // Clocks in at March5 from a fixed position; position and distance travel as text. The braces
  // fill ClockInput by position, so the token comes after the selfie and before the flag. Strings
  // made for the call live until it returns, which is as long as the input is read.
  Result<model::TransAbsensiResponse> ClockIn(const std::string& selfie,
                                              const std::string& is_selfie,
                                              const std::string& staff = "S1",
                                              const std::string& token = "tok-s1",
                                              const std::string& company = "C1") {
    return TransAbsensiResponse{}.ClockInAbsensi(
        {staff, company, "-6.2001", "106.8167", "12.5", selfie, token, is_selfie}, March5);
  }
  // Counts the whole table, whatever the staff member, type or day.
  int Rows() { return std::stoi(*db().QueryValue("SELECT COUNT(*) FROM t_transaction")); }
  // The path is joined without a separator, so doc() must end in a slash. The folder name is year
  // and month of March5.
  std::filesystem::path MonthDir() { return doc() + "selfie_attachment/202403"; }
};

constexpr char kPhoto[] = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";
// The length is given explicitly because the fifth byte is zero; without it the string would end
// after four bytes. It matches the 16 base64 characters of kPhoto, whose two pads leave 10 bytes.
const std::string kPhotoBytes("\xff\xd8\xff\xe0\x00\x10JFIF", 10);

// A photo is sent along on purpose: with the flag "FALSE" it must be ignored, leaving empty file
// name and path columns and no folder on disk.
TEST_F(ClockTest, ClockInWithoutSelfieStoresTheRowAsSent) {
  log::Capture cap;
  auto r = ClockIn(kPhoto, "FALSE");
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Status, "OK");
  EXPECT_EQ(r.value->Message, "Proses Absensi Masuk Berhasil");
  // The stored date must be the database's today although the injected clock says 2024-03-05. Only
  // the clock column, 07:08:09, comes from that clock.
  auto rows = db().Query(
      "SELECT T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID,"
      " T_TransactionClockAbsensi, DATE(T_TransactionDate) = CURDATE(),"
      " T_TransactionCurrentLatitude, T_TransactionCurrentLongitude,"
      " T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath,"
      " T_TransactionIsActive, T_TransactionCreated IS NOT NULL FROM t_transaction");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], ElementsAre("1", "S1", "C1", "07:08:09", "1", "-6.2001", "106.8167", "12.5",
                                   "", "", "Y", "1"));
  // Only the token statement is logged; the insert never is.
  auto lines = Collapsed(cap);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Logged(kTokenAndNipStatement));
  EXPECT_FALSE(std::filesystem::exists(doc() + "selfie_attachment"));
}

// Same flow as a clock-in; what changes is type 2, the "clockout_" file prefix and the message.
TEST_F(ClockTest, ClockOutDiffersInTypeMessageAndPrefix) {
  auto r = TransAbsensiResponse{}.ClockOutAbsensi(
      {"S1", "C1", "1", "2", "3", kPhoto, "tok-s1", "TRUE"}, March5);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Status, "OK");
  EXPECT_EQ(r.value->Message, "Proses Absensi Pulang Berhasil");
  auto rows = db().Query(
      "SELECT T_TransactionM_AbsensiTypeID, T_TransactionFileName, T_TransactionSelfiePhotoPath"
      " FROM t_transaction");
  ASSERT_EQ(rows.size(), 1u);
  // The name is prefix, lower-case staff number, date and time, with underscores for the colons.
  // The path column is relative to the document folder, so the row does not contain doc().
  EXPECT_THAT(rows[0],
              ElementsAre("2", "clockout_ab123_2024-03-05_07_08_09.jpg",
                          "selfie_attachment/202403/clockout_ab123_2024-03-05_07_08_09.jpg"));
  EXPECT_EQ(ReadFileText(MonthDir() / "clockout_ab123_2024-03-05_07_08_09.jpg"), kPhotoBytes);
}

TEST_F(ClockTest, ClockInWithSelfieWritesThePhotoAndItsPath) {
  log::Capture cap;
  auto r = ClockIn(kPhoto, "TRUE");
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Message, "Proses Absensi Masuk Berhasil");
  // The staff number is lower-cased by the database (stored as AB123).
  const auto file = MonthDir() / "clockin_ab123_2024-03-05_07_08_09.jpg";
  EXPECT_EQ(ReadFileText(file), kPhotoBytes);
  // umask can only be read by setting it, and it applies to the whole process, so the old value is
  // put back at once. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0666 & ~mask));
  auto rows = db().Query(
      "SELECT T_TransactionFileName, T_TransactionSelfiePhotoPath,"
      " T_TransactionClockAbsensi FROM t_transaction");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], ElementsAre("clockin_ab123_2024-03-05_07_08_09.jpg",
                                   "selfie_attachment/202403/clockin_ab123_2024-03-05_07_08_09.jpg",
                                   "07:08:09"));
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The folder is logged as a full path with a trailing slash, unlike the relative path kept in
  // the row.
  EXPECT_EQ(lines[1], "documentPath: " + doc() + "selfie_attachment/202403/");
  // Nothing but the photo is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(MonthDir()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ClockTest, SelfieOnlyWhenIsSelfieIsExactlyTRUE) {
  // Case and trailing spaces count. Any other value is not an error; the clock-in succeeds and the
  // photo is dropped, which is why five calls leave five rows.
  for (const char* flag : {"true", "True", "YES", "", "TRUE "}) {
    SCOPED_TRACE(flag);
    auto r = ClockIn(kPhoto, flag);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value->Status, "OK");
  }
  EXPECT_EQ(Rows(), 5);
  EXPECT_EQ(*db().QueryValue("SELECT COUNT(*) FROM t_transaction WHERE T_TransactionFileName = ''"
                             " AND T_TransactionSelfiePhotoPath = ''"),
            "5");
  EXPECT_FALSE(std::filesystem::exists(doc() + "selfie_attachment"));
}

TEST_F(ClockTest, SelfieWithoutDataPartIsRejected) {
  // Neither text has a comma, so there is no second piece to decode.
  for (const char* selfie : {"", "data:image/jpeg;base64"}) {
    SCOPED_TRACE(selfie);
    log::Capture cap;
    auto r = ClockIn(selfie, "TRUE");
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.value);
    // This outcome has a record and no error, so success has to be judged by Status being "OK" and
    // not by the presence of a record.
    EXPECT_EQ(r.value->Status, "");
    EXPECT_EQ(r.value->Message, "");
    auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Eror Tidak Sesuai Format <nil>");
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(std::filesystem::exists(doc() + "selfie_attachment"));
}

// The folder is created before the data is decoded, so a bad photo leaves an empty month folder
// but no file and no row.
TEST_F(ClockTest, BadBase64FailsAfterTheFolderIsMade) {
  struct Case {
    std::string selfie;
    std::string error;
  };
  // Offsets count from the character after the comma. In "/9j/4AAQ!!" the first "!" is at 8. The
  // 14 unpadded characters of the second case break in the group that starts at 12. "YQ=" lacks
  // its second pad, which would be at 3.
  const Case cases[] = {
      {"data:image/jpeg;base64,/9j/4AAQ!!", "illegal base64 data at input byte 8"},
      {"data:image/jpeg;base64,/9j/4AAQSkZJRg", "illegal base64 data at input byte 12"},
      {"x,YQ=", "illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selfie);
    log::Capture cap;
    auto r = ClockIn(c.selfie, "TRUE");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), c.error);
    auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "here " + c.error);
    EXPECT_TRUE(std::filesystem::is_directory(MonthDir()));
    EXPECT_TRUE(std::filesystem::is_empty(MonthDir()));
  }
  EXPECT_EQ(Rows(), 0);
}

// The text is split at every comma and only the piece after the first one is decoded; the third is
// ignored. The file still ends in .jpg although the prefix says image/png, so the extension does
// not follow the declared type.
TEST_F(ClockTest, OnlyTheSecondCommaPieceIsStored) {
  auto r = ClockIn("data:image/png;base64,aGVsbG8=,d29ybGQ=", "TRUE");
  ASSERT_TRUE(r.value);
  EXPECT_EQ(ReadFileText(MonthDir() / "clockin_ab123_2024-03-05_07_08_09.jpg"), "hello");
}

TEST_F(ClockTest, TokenFailuresInsertNothing) {
  db().Exec("UPDATE m_staff SET M_StaffToken = NULL WHERE M_StaffID = 'S2'");
  // Allows S6 to have a NULL staff number. Its token is valid, so the failure comes from reading
  // the second column, index 1, and not from the match.
  db().Exec("ALTER TABLE m_staff MODIFY M_StaffNIP VARCHAR(32) NULL");
  db().Exec(R"(INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
                 M_StaffM_CompanyID, M_StaffToken) VALUES ('S6', NULL, 'F', 'f@x', 'C1', 'tok-s6'))");
  struct Case {
    std::string staff, company, token, error_start;
  };
  const Case cases[] = {
      {"S2", "C1", "tok-s1", "sql: no rows in result set"},         // another staff member's token
      {"S1", "C2", "tok-s1", "sql: no rows in result set"},         // another company
      {"S2", "C1", "tok-s2", "sql: no rows in result set"},         // cleared by logout
      {"S4", "C1", "tok-s4", "sql: no rows in result set"},         // inactive
      {"S6", "C1", "tok-s6", "sql: Scan error on column index 1"},  // NULL staff number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staff + "/" + c.company + "/" + c.token);
    log::Capture cap;
    // A good photo with the flag "TRUE" is sent in every case, so the missing folder checked at
    // the end shows that the token is verified before any file work.
    auto r = ClockIn(kPhoto, "TRUE", c.staff, c.token, c.company);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith(c.error_start));
    auto lines = Collapsed(cap);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Error m_staff select token: " + r.error->message());
    EXPECT_EQ(lines[2], Executing(kTokenAndNipStatement));
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(std::filesystem::exists(doc() + "selfie_attachment"));
}

// As in the attendance check, an empty stored token gives neither value nor error; here the row
// count also shows that the clock-in stopped before the insert.
TEST_F(ClockTest, EmptyStoredTokenGivesNeitherRecordNorError) {
  log::Capture cap;
  auto r = ClockIn(kPhoto, "TRUE", "S3", "");
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.error);
  auto lines = Collapsed(cap);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Error Token Kosong, Silahkan Login Dulu: <nil>");
  EXPECT_EQ(lines[2], Executing(kTokenAndNipStatement));
  EXPECT_EQ(Rows(), 0);
}

// Nothing deduplicates: two identical clock-ins at the same second give two rows. Empty position
// and distance texts are accepted too.
TEST_F(ClockTest, EveryCallInsertsItsOwnRow) {
  ASSERT_TRUE(ClockIn("", "FALSE").value);
  ASSERT_TRUE(ClockIn("", "FALSE").value);
  // A clock-out needs no clock-in before it.
  ASSERT_TRUE(TransAbsensiResponse{}
                  .ClockOutAbsensi({"S2", "C1", "", "", "", "", "tok-s2", "FALSE"}, March5)
                  .value);
  EXPECT_EQ(Rows(), 3);
}

// The photo is written before the insert and is not removed when the insert fails, so a file can
// exist without a row that refers to it.
TEST_F(ClockTest, RefusedInsertReturnsTheDatabaseErrorAndKeepsThePhoto) {
  db().Exec("RENAME TABLE t_transaction TO t_transaction_gone");
  log::Capture cap;
  auto r = ClockIn(kPhoto, "TRUE");
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error->message(), ::testing::StartsWith("Error 1146 (42S02)"));
  EXPECT_EQ(cap.Lines().size(), 2u);  // token statement and documentPath; the insert is silent
  EXPECT_EQ(ReadFileText(MonthDir() / "clockin_ab123_2024-03-05_07_08_09.jpg"), kPhotoBytes);
}

TEST_F(ClockTest, ParallelClockInsOfOneStaffMemberAllLand) {
  // 40 threads with 5 calls each make 200 identical clock-ins, and all 200 must be reported as
  // "OK" and stored. The flag is "FALSE", so the threads meet only in the database and not in the
  // photo folder.
  constexpr int kThreads = 40, kPerThread = 5;
  // Atomic because all threads raise it. The threads hold it by reference, so they are joined
  // before it is read.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = TransAbsensiResponse{}.ClockInAbsensi(
            {"S1", "C1", "1", "2", "3", "", "tok-s1", "FALSE"}, March5);
        if (r.value && !r.error && r.value->Status == "OK") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kPerThread);
  EXPECT_EQ(Rows(), kThreads * kPerThread);
}

TEST_F(ClockTest, ClockTimeComesFromTheProcessClock) {
  // Without an injected clock the process's own local clock is read.
  const LocalTime before = LocalNow();
  // The clock argument is left out, so the default LocalNow applies.
  auto r = TransAbsensiResponse{}.ClockInAbsensi({"S1", "C1", "", "", "", "", "tok-s1", "FALSE"});
  const LocalTime after = LocalNow();
  ASSERT_TRUE(r.value);
  const auto stored = *db().QueryValue("SELECT T_TransactionClockAbsensi FROM t_transaction");
  // Formats a time the way the clock column stores it, so the two can be compared as text.
  auto text = [](const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return std::string(buf);
  };
  // The second may change during the call: with 07:08:09 before and 07:08:10 after, either value
  // is a correct reading.
  EXPECT_TRUE(stored == text(before) || stored == text(after)) << stored;
}

}  // namespace
}  // namespace att::transabsensi
