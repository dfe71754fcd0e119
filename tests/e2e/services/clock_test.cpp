// Clock in and clock out through /query: the inserted rows column by column, the selfie
// files on disk and served back over /img, the refusals with their log entries, and
// parallel clock-ins of one staff member.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "internal/transabsensi/statements.h"
#include "tests/e2e/services/svc_support.h"
#include "tests/support/wall_clock.h"

namespace att::e2e::svc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the two clock mutations of a running server and compares what each call leaves behind
// with exact expectations. A test adjusts a Call, Body turns it into a GraphQL request, and Clock
// posts it; the answer is matched as whole text by Ok, Rejected or ErrorAt, and Rows, NewLog and
// FilesBelow show the side effects. The fixture seeds the staff and companies, so a default Call
// succeeds and a test changes just the fields it is about. Schema changes come before StartServer.
// Because the server picks the clock time itself, tests bracket the call with two clock readings
// and use MomentOf to find the second it used.
constexpr char kNoRows[] = "sql: no rows in result set";

enum class Kind { kIn, kOut };

// The defaults match the seeded row of S1: its company C1, its token, and no selfie wanted.
// Changing the staff member therefore means changing the token with it, or the token lookup fails.
// The distance of 12.5 is above the seeded maximum of 10 and is still accepted, since these
// mutations do not enforce the radius.
struct Call {
  std::string staff = "S1";
  std::string company = "C1";
  std::string lat = "-6.175392";
  std::string lon = "106.827153";
  std::string distance = "12.5";
  // Unset is sent as a JSON null, which differs from the empty text and from leaving the argument
  // out; the rejection test tries all three.
  std::optional<std::string> selfie;
  std::string token = "tok-S1";
  std::string is_selfie = "FALSE";
};

std::string Field(Kind k) {
  return k == Kind::kIn ? "mutationClockInAttendance" : "mutationClockOutAttendance";
}

// Values travel as GraphQL variables, not inside the query text, so line feeds, tabs and megabytes
// of base64 need JSON escaping only. The photo is the one nullable variable, String without the
// exclamation mark; a null in any other would be refused before the resolver ran.
std::string Body(Kind k, const Call& c) {
  return GqlBody(
      "mutation($s: String!, $c: String!, $lat: String!, $lon: String!, $d: String!, "
      "$p: String, $t: String!, $i: String!) { " +
          Field(k) +
          "(T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: $c, "
          "T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon, "
          "T_TransactionCurrentDistance: $d, T_TransactionSelfiePhoto: $p, token: $t, "
          "isSelfie: $i) { status message } }",
      {{"s", c.staff},
       {"c", c.company},
       {"lat", c.lat},
       {"lon", c.lon},
       {"d", c.distance},
       {"p", c.selfie},
       {"t", c.token},
       {"i", c.is_selfie}});
}

// The whole body is compared, so field order and the exact message are part of the contract. The
// two kinds differ in both the field name and the message.
std::string Ok(Kind k) {
  return "{\"data\":{\"" + Field(k) + "\":{\"status\":\"OK\",\"message\":\"" +
         (k == Kind::kIn ? "Proses Absensi Masuk Berhasil" : "Proses Absensi Pulang Berhasil") +
         "\"}}}";
}

// A refusal for a missing photo is a normal answer with empty status and message and no errors
// list. Failures that carry an error text are matched with ErrorAt instead.
std::string Rejected(Kind k) {
  return "{\"data\":{\"" + Field(k) + "\":{\"status\":\"\",\"message\":\"\"}}}";
}

// Bytes that no text handling would leave alone: zeros, high bytes, line feeds.
std::string PhotoBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Multiplying by an odd constant starts neighbouring seeds far apart, so writers seeded 100 and
  // 101 get different photos. The arithmetic is unsigned and wraps by definition, which makes the
  // bytes the same on every run.
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The shift takes the upper bits, because the low bits of such a generator repeat after very
    // short cycles. The cast keeps eight of the bits that remain.
    s[i] = static_cast<char>(x >> 23);
  }
  // The awkward bytes are placed by hand so that their presence does not depend on the seed. Any n
  // of 4 or less skips this and stays purely generated.
  if (n > 4) {
    s[0] = '\xff';
    s[1] = '\xd8';
    s[2] = '\0';
    s[3] = '\n';
  }
  return s;
}

class ClockTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the inserts
    // would run with no database prepared.
    if (IsSkipped()) return;
    // S3 is inactive. S4 is active but logged out with an empty token. S6, S7 and S8 have staff
    // numbers containing path parts, which matter because the number becomes part of the photo's
    // file name. AB123 is in capitals to show that the file name gets it in lower case.
    db().Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, "
        "M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C1', 'PT Satu', '0', '0', 10), "
        "('C2', 'PT Dua', '0', '0', 10);"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
        "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken) VALUES "
        "('S1', 'AB123', 'Ani', 'ani@example.com', 'C1', 'Y', 'Y', 'tok-S1'), "
        "('S2', 'N2', 'Budi', 'budi@example.com', 'C1', 'Y', 'Y', 'tok-S2'), "
        "('S3', 'N3', 'Cici', 'cici@example.com', 'C1', 'N', 'Y', 'tok-S3'), "
        "('S4', 'N4', 'Dodi', 'dodi@example.com', 'C1', 'Y', 'N', ''), "
        "('S6', 'X/../../../escaped', 'Fani', 'fani@example.com', 'C1', 'Y', 'Y', 'tok-S6'), "
        "('S7', '../../../../../tmp/escaped', 'Gita', 'gita@example.com', 'C1', 'Y', 'Y', "
        " 'tok-S7'), "
        "('S8', '..', 'Hadi', 'hadi@example.com', 'C1', 'Y', 'Y', 'tok-S8')");
  }

  HttpResponse Clock(Kind k, const Call& c) { return Post(Body(k, c)); }

  // Tests address the columns by position: 0 is the type (1 in, 2 out), 3 the clock time, 7 the
  // file name, 8 the path below the document folder. The last two are comparisons made by the
  // database, "1" when true: the date equals the creation time, and it is at most 10 seconds old.
  // Rows come in insertion order, so a new column belongs at the end.
  std::vector<testdb::TextRow> Rows() {
    return db().Query(
        "SELECT T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
        "T_TransactionClockAbsensi, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
        "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, "
        "T_TransactionIsActive, T_TransactionDate = T_TransactionCreated, "
        "TIMESTAMPDIFF(SECOND, T_TransactionDate, NOW()) BETWEEN 0 AND 10 "
        "FROM t_transaction ORDER BY T_TransactionID");
  }

  // Built by plain concatenation, so document() must end in a slash. The folder is absent until a
  // call wants a photo, and several tests rely on that absence.
  std::string SelfieDir() const { return document() + "selfie_attachment/"; }
};

// The server-local moment between `before` and `after` whose time of day is `clock`.
std::optional<std::tm> MomentOf(const std::string& clock, std::time_t before, std::time_t after) {
  // The row stores a time of day without a date, so every second of the interval is tried and the
  // match brings its date along. A call from 23:59:59 to 00:00:00 has two candidates on different
  // days, and the text tells them apart. No match means the server used another time zone or
  // clock.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm tm = ServerLocal(t);
    if (fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec) == clock) return tm;
  }
  return std::nullopt;
}

// std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 are written as
// 2024 and 03. The padding matters because the result is compared with file names character by
// character.
std::string Stamp(const std::tm& tm) {
  return fmt::format("{:04d}-{:02d}-{:02d}_{:02d}_{:02d}_{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
std::string Month(const std::tm& tm) {
  return fmt::format("{:04d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1);
}

TEST_F(ClockTest, ClockInWithoutSelfieInsertsTheRowAsSent) {
  StartServer();
  Call c;
  c.lat = " -6.2 ";  // texts go in unparsed
  c.lon = "not a number";
  c.distance = "99999";
  c.selfie = DataUrl("ignored");  // no selfie wanted: the photo is ignored
  // The interval has to enclose the call: read before sending and again after the answer, so the
  // second the server used lies in between, both ends included.
  const std::time_t before = testclock::WallSeconds();
  HttpResponse r = Clock(Kind::kIn, c);
  const std::time_t after = testclock::WallSeconds();
  EXPECT_EQ(r.body, Ok(Kind::kIn));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const testdb::TextRow& row = rows[0];
  EXPECT_TRUE(MomentOf(*row[3], before, after))
      << "clock time " << *row[3] << " is not the server's local time";
  // The clock time stands on both sides because it was checked just above; all other columns must
  // match literally. The blanks around -6.2 survive, and the two photo columns are empty text, not
  // NULL.
  EXPECT_EQ(row, (testdb::TextRow{"1", "S1", "C1", row[3], " -6.2 ", "not a number", "99999", "",
                                  "", "Y", "1", "1"}));
  EXPECT_FALSE(Exists(SelfieDir()));
  // The token lookup is the only log entry. A documentPath entry here would mean that the photo
  // branch had been entered.
  EXPECT_THAT(NewLog(), ElementsAre(Logged(transabsensi::kTokenAndNipStatement)));
}

TEST_F(ClockTest, SelfieIsStoredInTheMonthFolderRecordedAndServedBack) {
  StartServer();
  for (Kind k : {Kind::kIn, Kind::kOut}) {
    const std::string prefix = k == Kind::kIn ? "clockin_" : "clockout_";
    SCOPED_TRACE(prefix);
    const std::string photo = PhotoBytes(30000, k == Kind::kIn ? 1 : 2);
    Call c;
    c.selfie = DataUrl(photo);
    c.is_selfie = "TRUE";
    // Marking before each round limits NewLog to that round's entries, and deleting the rows keeps
    // the row count at one. The files are left alone on purpose, as the count after the loop needs
    // both.
    Mark();
    db().Exec("DELETE FROM t_transaction");
    const std::time_t before = testclock::WallSeconds();
    HttpResponse r = Clock(k, c);
    const std::time_t after = testclock::WallSeconds();
    ASSERT_EQ(r.body, Ok(k));

    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    std::optional<std::tm> moment = MomentOf(*rows[0][3], before, after);
    ASSERT_TRUE(moment) << *rows[0][3];
    // The name is built from the kind, the lower-cased staff number and the moment found from the
    // row, so this also proves that the row's clock time and the file name come from the same
    // second.
    const std::string file = prefix + "ab123_" + Stamp(*moment) + ".jpg";
    const std::string stored = "selfie_attachment/" + Month(*moment) + "/" + file;
    EXPECT_EQ(rows[0],
              (testdb::TextRow{k == Kind::kIn ? "1" : "2", "S1", "C1", rows[0][3], "-6.175392",
                               "106.827153", "12.5", file, stored, "Y", "1", "1"}));
    EXPECT_EQ(ReadFileText(document() + stored), photo);
    EXPECT_THAT(NewLog(), ElementsAre(Logged(transabsensi::kTokenAndNipStatement),
                                      "documentPath: " + SelfieDir() + Month(*moment) + "/"));

    // The address has the kind where the disk path has selfie_attachment, so the route has to map
    // clockin/ and clockout/ to the one shared folder.
    HttpResponse img = Request(port(), "GET",
                               std::string("/img/") + (k == Kind::kIn ? "clockin/" : "clockout/") +
                                   Month(*moment) + "/" + file);
    EXPECT_EQ(img.status, 200);
    EXPECT_EQ(img.Header("Content-Type"), "image/jpeg");
    // A plain comparison inside EXPECT_TRUE keeps 30000 binary bytes out of the failure output,
    // which EXPECT_EQ would print.
    EXPECT_TRUE(img.body == photo) << "served bytes differ from the stored photo";
  }
  // Both photos share the month folder, and nothing else was left there.
  std::vector<std::string> files = FilesBelow(SelfieDir());
  ASSERT_EQ(files.size(), 2u) << testing::PrintToString(files);
}

// Forms of the selfie text that are stored, and what ends up in the file.
TEST_F(ClockTest, SelfieTextForms) {
  struct Case {
    const char* name;
    std::string selfie;
    std::string bytes;
  };
  // Only the text between the first comma and the next one, or the end, is decoded. QUJD gives ABC
  // and QUJDRA== gives ABCD. Line feeds and carriage returns are dropped wherever they stand, even
  // between two padding signs. Empty data after a comma is valid and stores an empty file, unlike
  // text without a comma, which is rejected.
  const std::vector<Case> cases = {
      {"two commas: only the part between them", "data:image/jpeg;base64,QUJD,RUZH", "ABC"},
      {"line feeds and carriage returns inside the data", "x,QU\nJD\r\nRA==", "ABCD"},
      {"line feed inside the padding", "x,QUJDRA=\n=", "ABCD"},
      {"line feed after the padding", "x,QUJDRA==\n", "ABCD"},
      {"header not examined", "data:image/png;base64,QUJDRA==", "ABCD"},
      {"no header at all", ",QUJDRA==", "ABCD"},
      {"empty data", "data:image/jpeg;base64,", ""},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases can run within one second and would then share a file name, so each starts with no
    // folder. That makes the count of one file and the content check speak for this case alone.
    std::filesystem::remove_all(SelfieDir());
    db().Exec("DELETE FROM t_transaction");
    Call call;
    call.selfie = c.selfie;
    call.is_selfie = "TRUE";
    EXPECT_EQ(Clock(Kind::kIn, call).body, Ok(Kind::kIn));
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][8].has_value());
    EXPECT_TRUE(rows[0][7]->ends_with(".jpg"));
    EXPECT_EQ(ReadFileText(document() + *rows[0][8]), c.bytes);
    EXPECT_EQ(FilesBelow(SelfieDir()).size(), 1u);
  }
}

// Only the exact text "TRUE" asks for a selfie.
TEST_F(ClockTest, OtherSelfieFlagsStoreNoPhoto) {
  StartServer();
  // The comparison ignores neither case nor blanks. Any other text, the empty one included, means
  // no photo is wanted, and the clock-in still succeeds with both photo columns empty.
  for (const char* flag : {"true", "True", "YES", "FALSE", "", " TRUE"}) {
    SCOPED_TRACE(flag);
    db().Exec("DELETE FROM t_transaction");
    Call c;
    c.selfie = DataUrl("a photo");
    c.is_selfie = flag;
    Mark();
    EXPECT_EQ(Clock(Kind::kIn, c).body, Ok(Kind::kIn));
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][7], "");
    EXPECT_EQ(rows[0][8], "");
    EXPECT_THAT(NewLog(), ElementsAre(Logged(transabsensi::kTokenAndNipStatement)));
  }
  // Checked once after the loop, which suffices because a folder made by any of the flags would
  // still be there.
  EXPECT_FALSE(Exists(SelfieDir()));
}

TEST_F(ClockTest, SelfieWithoutDataIsRejectedWithoutARow) {
  struct Case {
    const char* name;
    std::optional<std::string> selfie;
  };
  // The third text is valid base64 of ABCD, so it is refused for the missing comma alone.
  const Case cases[] = {{"empty", ""}, {"null", std::nullopt}, {"no comma", "QUJDRA=="}};
  StartServer();
  for (Kind k : {Kind::kIn, Kind::kOut}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Call call;
      call.selfie = c.selfie;
      call.is_selfie = "TRUE";
      Mark();
      EXPECT_EQ(Clock(k, call).body, Rejected(k));
      // No documentPath entry appears between these two, so the refusal comes before the month
      // folder is made.
      EXPECT_THAT(NewLog(), ElementsAre(Logged(transabsensi::kTokenAndNipStatement),
                                        "Eror Tidak Sesuai Format <nil>"));
    }
  }
  // The argument left out altogether arrives as the empty text.
  Mark();
  HttpResponse r =
      Post(GqlBody("mutation { mutationClockInAttendance(T_TransactionM_StaffID: \"S1\", "
                   "T_TransactionM_CompanyID: \"C1\", T_TransactionCurrentLatitude: \"0\", "
                   "T_TransactionCurrentLongitude: \"0\", T_TransactionCurrentDistance: \"0\", "
                   "token: \"tok-S1\", isSelfie: \"TRUE\") { status message } }"));
  EXPECT_EQ(r.body, Rejected(Kind::kIn));
  EXPECT_THAT(NewLog(), ElementsAre(Logged(transabsensi::kTokenAndNipStatement),
                                    "Eror Tidak Sesuai Format <nil>"));
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_FALSE(Exists(SelfieDir()));
}

// The decoder's error reaches the client at the field; the month folder made before
// decoding stays, empty.
TEST_F(ClockTest, BadBase64FailsWithTheDecodersError) {
  struct Case {
    const char* data;
    int position;
  };
  // Positions count from 0 in the text after the comma, skipped line feeds included: in the case
  // with a line feed after the padding, the stray sign is at 9, not 8. A last group that is too
  // short is reported at its start, so QUJDQ and QUJDRA both give 4. A missing second padding sign
  // is reported at the end of the text, 7 for QUJDRA=. A wrong character is reported where it
  // stands.
  const Case cases[] = {
      {"@@@@", 0},         {"Q", 0},           {"QQ", 0},     {"QUJDQ", 4}, {"QUJDRA=", 7},
      {"QUJDRA==QUJD", 8}, {"QUJDRA==\n=", 9},  // garbage after the padding and a line feed
      {"QUJDRA@@", 6},     {"QUJD RA==", 4},   {"QUJDRA", 4},  // padding missing
      {"QUJDR===", 5},                                         // padding misplaced
      {"QU=DRA==", 2},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::filesystem::remove_all(SelfieDir());
    Call call;
    call.selfie = std::string("data:image/jpeg;base64,") + c.data;
    call.is_selfie = "TRUE";
    Mark();
    const std::time_t before = testclock::WallSeconds();
    HttpResponse r = Clock(Kind::kIn, call);
    const std::time_t after = testclock::WallSeconds();
    const std::string error = "illegal base64 data at input byte " + std::to_string(c.position);
    EXPECT_EQ(r.body, ErrorAt("mutationClockInAttendance", error));
    std::vector<std::string> log = NewLog();
    ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
    EXPECT_EQ(log[0], Logged(transabsensi::kTokenAndNipStatement));
    // Only the month is needed here, and a short call crosses at most one month boundary, so the
    // readings before and after cover both possible folders.
    EXPECT_TRUE(log[1] == "documentPath: " + SelfieDir() + Month(ServerLocal(before)) + "/" ||
                log[1] == "documentPath: " + SelfieDir() + Month(ServerLocal(after)) + "/")
        << log[1];
    EXPECT_EQ(log[2], "here " + error);
    EXPECT_TRUE(std::filesystem::is_directory(SelfieDir() + Month(ServerLocal(before))) ||
                std::filesystem::is_directory(SelfieDir() + Month(ServerLocal(after))));
    // FilesBelow counts files and not folders, which is why it is empty although the month folder
    // was just found.
    EXPECT_THAT(FilesBelow(SelfieDir()), IsEmpty());
    EXPECT_THAT(Rows(), IsEmpty());
  }
}

TEST_F(ClockTest, TokenLookupFailuresInsertNothing) {
  struct Case {
    const char* name;
    const char* staff;
    const char* company;
    const char* token;
  };
  // The lookup needs token, staff member and company to match together and the staff member to be
  // active. All of these cases give the same no-rows error, so the client cannot tell which
  // condition failed.
  const Case cases[] = {
      {"token nobody holds", "S1", "C1", "tok-nobody"},
      {"another staff member's token", "S1", "C1", "tok-S2"},
      {"own token, another company", "S1", "C2", "tok-S1"},
      {"inactive staff member", "S3", "C1", "tok-S3"},
      // Stored tokens match byte for byte: neither case nor trailing blanks are ignored.
      {"own token upper-cased", "S1", "C1", "TOK-S1"},
      {"own token with a trailing space", "S1", "C1", "tok-S1 "},
      {"own token with a trailing tab", "S1", "C1", "tok-S1\t"},
  };
  StartServer();
  for (Kind k : {Kind::kIn, Kind::kOut}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Call call;
      call.staff = c.staff;
      call.company = c.company;
      call.token = c.token;
      // A good photo is sent along so that the missing selfie folder proves the lookup comes
      // before any storage.
      call.selfie = DataUrl("photo");
      call.is_selfie = "TRUE";
      Mark();
      EXPECT_EQ(Clock(k, call).body, ErrorAt(Field(k), kNoRows));
      // A failed lookup logs the statement twice in different forms: Logged gives it with the
      // placeholders blanked, while the last entry is the collapsed statement text as written.
      EXPECT_THAT(NewLog(),
                  ElementsAre(Logged(transabsensi::kTokenAndNipStatement),
                              std::string("Error m_staff select token: ") + kNoRows,
                              "Executing query: " + Collapse(transabsensi::kTokenAndNipStatement)));
    }
  }
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_FALSE(Exists(SelfieDir()));
}

// The empty token does match the stored row of S4, even though that staff member is logged out, so
// there is no no-rows error. The emptiness is caught after the lookup; the resolver then returns
// nothing, and the client sees the schema's null error instead of the logged reason.
TEST_F(ClockTest, EmptyTokenWithAnEmptyStoredTokenAnswersNothing) {
  StartServer();
  Call c;
  c.staff = "S4";
  c.token = "";
  HttpResponse r = Clock(Kind::kIn, c);
  EXPECT_EQ(r.body, ErrorAt("mutationClockInAttendance",
                            "the requested element is null which the schema does not allow"));
  EXPECT_THAT(NewLog(),
              ElementsAre(Logged(transabsensi::kTokenAndNipStatement),
                          "Error Token Kosong, Silahkan Login Dulu: <nil>",
                          "Executing query: " + Collapse(transabsensi::kTokenAndNipStatement)));
  EXPECT_THAT(Rows(), IsEmpty());
}

TEST_F(ClockTest, EveryCallInsertsItsOwnRow) {
  StartServer();
  Call c;
  // A clock-out needs no clock-in before it; two clock-ins on one day are two rows.
  EXPECT_EQ(Clock(Kind::kOut, c).body, Ok(Kind::kOut));
  EXPECT_EQ(Clock(Kind::kIn, c).body, Ok(Kind::kIn));
  EXPECT_EQ(Clock(Kind::kIn, c).body, Ok(Kind::kIn));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "2");
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_EQ(rows[2][0], "1");

  // The attendance-time check sees them.
  HttpResponse check =
      Gql("{ queryCheckTimeAttendance(M_StaffID: \"S1\", M_CompanyID: \"C1\", token: \"tok-S1\") "
          "{ message is_absen_clock_in is_absen_clock_out } }");
  // Both flags are TRUE from one clock-out and two clock-ins, so duplicate rows do not disturb the
  // check.
  EXPECT_EQ(check.body, R"({"data":{"queryCheckTimeAttendance":{"message":"Sudah Ada Absen",)"
                        R"("is_absen_clock_in":"TRUE","is_absen_clock_out":"TRUE"}}})");
}

// The database refusing the insert: the client gets its error, the photo stays.
TEST_F(ClockTest, RefusedInsertReturnsTheDatabaseErrorAndKeepsThePhoto) {
  // The column is cut to three characters before the server starts, so the five characters of
  // 12345 are refused by the database itself. Everything earlier in the call, the photo included,
  // has succeeded by then.
  db().Exec("ALTER TABLE t_transaction MODIFY T_TransactionCurrentDistance VARCHAR(3) NOT NULL");
  StartServer();
  Call c;
  c.distance = "12345";
  c.selfie = DataUrl("kept photo");
  c.is_selfie = "TRUE";
  HttpResponse r = Clock(Kind::kIn, c);
  EXPECT_EQ(r.body,
            ErrorAt("mutationClockInAttendance",
                    "Error 1406 (22001): Data too long for column 'T_TransactionCurrentDistance' "
                    "at row 1"));
  EXPECT_THAT(Rows(), IsEmpty());
  std::vector<std::string> files = FilesBelow(SelfieDir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFileText(SelfieDir() + files[0]), "kept photo");
  std::vector<std::string> log = NewLog();
  // Token lookup and folder path are the only entries; the database error goes to the client
  // without a log entry of its own.
  ASSERT_EQ(log.size(), 2u) << testing::PrintToString(log);
  EXPECT_TRUE(log[1].starts_with("documentPath: ")) << log[1];
}

// Storage failures: the client gets the file-system error, nothing is inserted.
TEST_F(ClockTest, PhotoStorageFailures) {
  WriteFileText(work() + "afile", "a regular file");
  // The link's target does not exist, so the path looks absent when followed but is taken when a
  // folder is to be created there. That yields "file exists" instead of a missing-path error.
  std::filesystem::create_directory_symlink(work() + "nowhere/at/all", work() + "dangling");
  struct Case {
    const char* name;
    std::string document;
    // The error for the month folder MONTH and the file name FILE.
    std::string error;
  };
  // The two cases fail at different steps. Below a regular file the client sees the error of
  // opening the photo, not one from making the folder; with the dangling link it sees the mkdir
  // error. MONTH and FILE are filled in later because they depend on the server's second.
  const std::vector<Case> cases = {
      {"document is a file", work() + "afile/",
       "open " + work() + "afile/selfie_attachment/MONTH/FILE: not a directory"},
      {"document is a dangling link", work() + "dangling/",
       "mkdir " + work() + "dangling: file exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer({{"document", c.document}});
    Call call;
    call.selfie = DataUrl("photo");
    call.is_selfie = "TRUE";
    const std::time_t before = testclock::WallSeconds();
    HttpResponse r = Clock(Kind::kIn, call);
    const std::time_t after = testclock::WallSeconds();
    bool matched = false;
    // The error text contains the server's timestamp, so each second of the interval is tried. The
    // link case has no placeholder and would match at every second, so the loop ends at the first
    // match and the log is examined once.
    for (std::time_t t = before; t <= after && !matched; ++t) {
      std::tm tm = ServerLocal(t);
      std::string error = c.error;
      if (size_t k = error.find("MONTH"); k != std::string::npos) error.replace(k, 5, Month(tm));
      if (size_t k = error.find("FILE"); k != std::string::npos) {
        error.replace(k, 4, "clockin_ab123_" + Stamp(tm) + ".jpg");
      }
      if (r.body == ErrorAt("mutationClockInAttendance", error)) {
        matched = true;
        std::vector<std::string> log = NewLog();
        ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
        EXPECT_EQ(log[1], "documentPath: " + c.document + "selfie_attachment/" + Month(tm) + "/");
        EXPECT_EQ(log[2], "here " + error);
      }
    }
    EXPECT_TRUE(matched) << r.body;
    EXPECT_THAT(Rows(), IsEmpty());
  }
}

// A large photo travels inside the JSON body and is stored byte for byte.
TEST_F(ClockTest, LargeSelfie) {
  StartServer();
  // 12 MiB is 12582912 bytes, which base64 turns into 16777216 characters, so body limits on the
  // way must leave room for a third more than the photo.
  const std::string photo = PhotoBytes(12 * 1024 * 1024, 7);
  Call c;
  c.selfie = DataUrl(photo);
  c.is_selfie = "TRUE";
  ASSERT_EQ(Clock(Kind::kOut, c).body, Ok(Kind::kOut));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(ReadFileText(document() + *rows[0][8]) == photo);
}

// Deliberate: a staff number that would carry the file name out of the month folder is
// refused with an error, and nothing is written anywhere.
TEST_F(ClockTest, StaffNumberThatWouldLeaveTheFolderIsRefused) {
  StartServer();
  // After the kind prefix, the slashes in these numbers would turn one file name into a path
  // climbing out of the month folder, for S7 towards /tmp. Neither number may be cut down or
  // cleaned and then stored; the call has to fail.
  for (const char* staff : {"S6", "S7"}) {
    SCOPED_TRACE(staff);
    Call c;
    c.staff = staff;
    c.token = std::string("tok-") + staff;
    c.selfie = DataUrl("escape attempt");
    c.is_selfie = "TRUE";
    Mark();
    HttpResponse r = Clock(Kind::kIn, c);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("{\"errors\":[{\"message\":\"staff number")) << r.body;
    EXPECT_TRUE(r.body.ends_with("\",\"path\":[\"mutationClockInAttendance\"]}],\"data\":null}"))
        << r.body;
    std::vector<std::string> log = NewLog();
    // The second entry is already the refusal, with no documentPath before it, so the staff number
    // is checked before the storage path is logged.
    ASSERT_EQ(log.size(), 2u) << testing::PrintToString(log);
    EXPECT_TRUE(log[1].starts_with("here staff number")) << log[1];
  }
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_THAT(FilesBelow(document()), IsEmpty());
  EXPECT_FALSE(Exists("/tmp/escaped"));
  for (const std::string& f : FilesBelow(work())) {
    EXPECT_EQ(f.find("escaped"), std::string::npos) << f;
  }
}

// A staff number of two dots is an ordinary part of the file name.
TEST_F(ClockTest, DotsInTheStaffNumberStayInsideTheFolder) {
  StartServer();
  Call c;
  c.staff = "S8";
  c.token = "tok-S8";
  c.selfie = DataUrl("dots");
  c.is_selfie = "TRUE";
  EXPECT_EQ(Clock(Kind::kIn, c).body, Ok(Kind::kIn));
  std::vector<std::string> files = FilesBelow(SelfieDir());
  ASSERT_EQ(files.size(), 1u);
  // The path is relative to the selfie folder and begins with a six-digit month, so the slash is
  // at index 6. The dots are enclosed as clockin_.._ and thus never form a path step of their own.
  EXPECT_TRUE(files[0].find("/clockin_.._") == 6) << files[0];
  EXPECT_EQ(ReadFileText(SelfieDir() + files[0]), "dots");
}

TEST_F(ClockTest, TwoHundredParallelClockInsAllSucceed) {
  StartServer();
  constexpr int kCalls = 200, kThreads = 16;
  const std::string body = Body(Kind::kIn, Call{});
  std::atomic<int> next{0}, ok{0};
  // Each thread appends only to its own list, so no lock is needed, and the lists are read after
  // all threads are joined.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable goes on changing; the rest
    // is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // fetch_add hands out each old value once, so exactly the values 0 to 199 lead to a call,
      // however the threads interleave. Each thread stops at its first value of 200 or more.
      while (next.fetch_add(1) < kCalls) {
        HttpResponse r = PostQuery(port(), body);
        if (r.body == Ok(Kind::kIn)) {
          ++ok;
        } else {
          failures[t].push_back(std::to_string(r.status) + " " + r.body);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kCalls);
  for (const auto& f : failures) EXPECT_THAT(f, IsEmpty());
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_transaction WHERE T_TransactionM_StaffID = "
                            "'S1' AND T_TransactionM_AbsensiTypeID = 1"),
            std::to_string(kCalls));
}

// Photos of one staff member in the same second share a file name: the file left is one
// writer's photo, whole, never a mix, and no temporary file stays behind.
TEST_F(ClockTest, ParallelSelfiesWithOneFileNameLeaveOneWholePhoto) {
  StartServer();
  constexpr int kWriters = 12;
  std::vector<std::string> photos, bodies;
  // Bodies are built before the race so that encoding does not spread the starts. Each photo has
  // its own seed, which lets the final check tell writers apart, and 600 KiB makes a write long
  // enough for overlaps to be likely.
  for (int i = 0; i < kWriters; ++i) {
    photos.push_back(PhotoBytes(600 * 1024, 100 + static_cast<unsigned>(i)));
    Call c;
    c.selfie = DataUrl(photos.back());
    c.is_selfie = "TRUE";
    bodies.push_back(Body(Kind::kIn, c));
  }
  bool shared_name = false;
  // A shared name depends on timing, so up to three rounds are tried, ending with the first in
  // which it happened. The other checks hold in every round.
  for (int round = 0; round < 3 && !shared_name; ++round) {
    db().Exec("DELETE FROM t_transaction");
    std::filesystem::remove_all(SelfieDir());
    // Start just after a second begins so that all writers stamp the same second.
    auto now = std::chrono::system_clock::now();
    // Waking at 7.40 would be moved to 8.02, which leaves 980 ms of the same second for all
    // writers. Starting at a random point could split them across two names.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                  std::chrono::milliseconds(20));
    std::vector<std::thread> threads;
    std::vector<std::string> answers(kWriters);
    for (int i = 0; i < kWriters; ++i) {
      // Each thread writes its own element of a vector sized beforehand, so nothing is reallocated
      // or shared while they run.
      threads.emplace_back([&, i] { answers[i] = PostQuery(port(), bodies[i]).body; });
    }
    for (auto& th : threads) th.join();
    for (const std::string& a : answers) EXPECT_EQ(a, Ok(Kind::kIn));

    auto rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kWriters));
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(*row[8]);
    // The set drops repeated paths: 12 rows with fewer than 12 distinct names mean that at least
    // two writers hit the same file. Every writer still gets its own row.
    shared_name = names.size() < rows.size();
    // One file per distinct name; a surplus would be a leftover temporary file, a shortage a lost
    // photo.
    EXPECT_EQ(FilesBelow(SelfieDir()).size(), names.size())
        << testing::PrintToString(FilesBelow(SelfieDir()));
    for (const std::string& name : names) {
      std::string content = ReadFileText(document() + name);
      bool whole = false;
      // Any writer may win, so the content only has to equal one of the photos completely. A
      // mixture or a truncated file equals none.
      for (const std::string& p : photos) whole = whole || content == p;
      EXPECT_TRUE(whole) << name << " holds " << content.size()
                         << " bytes that are no writer's photo";
    }
  }
  EXPECT_TRUE(shared_name) << "no two writers met on one file name; the race was not tried";
}

}  // namespace
}  // namespace att::e2e::svc
