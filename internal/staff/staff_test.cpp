#include "internal/staff/staff.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal/staff/statements.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"
#include "tests/support/texts.h"

namespace att::staff {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

using e2e::Executing;
using e2e::Logged;
using servicetest::Collapsed;

constexpr char kRsaKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n";

class StaffTest : public testdb::DBTest {
 protected:
  void SetUp() override {
    testdb::DBTest::SetUp();
    if (IsSkipped()) return;
    pool_ = OpenPool();
    database::Handle = pool_.get();
    SetKey(kRsaKey);

    // S1 signed out, S2 signed in with g-2, S3 of the inactive company C2, S4 inactive.
    db().Exec(R"(
      INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, M_CompanyLatitude,
                             M_CompanyLongitude, M_CompanyMaxDistance)
      VALUES ('C1', 'Alpha', 'Y', '0', '0', 100), ('C2', 'Beta', 'N', '0', '0', 100);
      INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp,
                           M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken,
                           M_StaffIDGoogleSignIn, M_StaffCreated, M_StaffLastUpdated)
      VALUES ('S1', 'AB123', 'Ani', 'ani@example.com', '0811', 'C1', 'Y', 'N', NULL, '',
              '2024-01-02 03:04:05', '2024-02-03 04:05:06'),
             ('S2', 'cd456', 'Budi', 'budi@example.com', NULL, 'C1', 'Y', 'Y', 'tok-2', 'g-2',
              '2024-01-02 03:04:05', NULL),
             ('S3', 'ef789', 'Citra', 'citra@example.com', NULL, 'C2', 'Y', 'N', NULL, '',
              NULL, NULL),
             ('S4', 'gh000', 'Dewi', 'dewi@example.com', NULL, 'C1', 'N', 'N', NULL, '',
              NULL, NULL);
    )");
  }

  void TearDown() override {
    SetKeyClockForTesting(nullptr);
    database::Handle = nullptr;
    pool_.reset();
    config::SetForTesting("{}");
    testdb::DBTest::TearDown();
  }

  // Writes `content` as the key file (or points the setting at `path` as given).
  void SetKey(std::string_view content) {
    const std::string path = dir_ + "/key.pem";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    SetKeyPath(path);
  }
  void SetKeyPath(const std::string& path, int expiration = 60) {
    config::SetForTesting(fmt::format(
        "privatekey: \"{}\"\nsecretkey: s3cret\ntokenExpiration: {}\n", path, expiration));
  }

  std::vector<std::optional<std::string>> Row(const std::string& id) {
    auto rows = db().Query(
        "SELECT M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn FROM m_staff"
        " WHERE M_StaffID = '" +
        id + "'");
    return rows.at(0);
  }

  std::unique_ptr<database::DB> pool_;
  e2e::TempDir tmp_{"att-staff"};
  std::string dir_ = tmp_.path();
};

TEST_F(StaffTest, FirstLoginStoresANewTokenAndReturnsTheRecord) {
  log::Capture cap;
  auto r = Staff{}.LoginAttendance("ani@example.com", "g-1");
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.value);
  const model::Staff& s = *r.value;
  EXPECT_EQ(s.StaffID, "S1");
  EXPECT_EQ(s.Nip, "AB123");
  EXPECT_EQ(s.Name, "Ani");
  EXPECT_EQ(s.Email, "ani@example.com");
  EXPECT_EQ(s.PhoneNumber, "0811");
  EXPECT_EQ(s.CompanyID, "C1");
  EXPECT_EQ(s.CompanyName, "Alpha");
  EXPECT_EQ(s.IsActive, "Y");
  EXPECT_EQ(s.IsLogin, "Y");
  ASSERT_TRUE(s.Token);
  EXPECT_EQ(s.IDGoogleSignIn, "g-1");
  EXPECT_EQ(s.CreatedAt, "2024-01-02 03:04:05");
  EXPECT_TRUE(s.LastUpdatedAt);  // touched by the update
  EXPECT_FALSE(s.Expired);
  EXPECT_FALSE(s.DisplayNameGoogleSignIn);

  // The token names this staff member and is the one now stored.
  jwt::ParsedToken parsed = jwt::ParseToken(*s.Token);
  EXPECT_FALSE(parsed.err);
  EXPECT_EQ(parsed.id_google_sign_in, "g-1");
  EXPECT_EQ(parsed.email, "ani@example.com");
  EXPECT_THAT(Row("S1"), ElementsAre("Y", *s.Token, "g-1"));

  // Each statement is logged as the service runs it, line breaks kept, marks left out.
  using e2e::WithoutPlaceholders;
  EXPECT_THAT(cap.Lines(), ElementsAre(WithoutPlaceholders(kLoginFlagStatement),
                                       WithoutPlaceholders(kStoreTokenStatement),
                                       WithoutPlaceholders(kStaffRecordStatement)));
}

TEST_F(StaffTest, SignedInStaffKeepsTheStoredTokenEvenWhenExpired) {
  SetKeyPath(dir_ + "/key.pem", -5);  // tokens made now are already expired
  auto first = Staff{}.LoginAttendance("ani@example.com", "g-1");
  ASSERT_TRUE(first.value);
  EXPECT_EQ(jwt::ParseToken(*first.value->Token).err, Error("TOKEN_EXPIRED"));

  SetKeyPath(dir_ + "/key.pem", 60);
  log::Capture cap;
  auto second = Staff{}.LoginAttendance("ani@example.com", "g-1");
  ASSERT_TRUE(second.value);
  EXPECT_EQ(second.value->Token, first.value->Token);
  EXPECT_THAT(Collapsed(cap),
              ElementsAre(Logged(kLoginFlagStatement), Logged(kStaffRecordStatement)));
}

TEST_F(StaffTest, LoginFailuresFromTheDatabase) {
  db().Exec("ALTER TABLE m_staff MODIFY M_StaffNIP VARCHAR(32) NULL");
  db().Exec(R"(INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
                 M_StaffM_CompanyID, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn)
               VALUES ('S5', NULL, 'Eka', 'eka@example.com', 'C1', 'Y', 'tok-5', 'g-5'))");
  struct Case {
    std::string name, email, id;
    std::string error_start;
    bool at_flag;  // fails at the sign-in flag statement rather than at the record
  };
  const Case cases[] = {
      {"unknown e-mail", "nobody@example.com", "g", "sql: no rows in result set", true},
      {"inactive staff", "dewi@example.com", "g", "sql: no rows in result set", true},
      {"signed in with another id", "budi@example.com", "g-other", "sql: no rows in result set",
       false},
      {"NULL staff number", "eka@example.com", "g-5",
       "sql: Scan error on column index 1, name \"M_StaffNIP\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = db().Query("SELECT * FROM m_staff ORDER BY M_StaffID");
    log::Capture cap;
    auto r = Staff{}.LoginAttendance(c.email, c.id);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith(c.error_start));
    if (c.at_flag) {
      EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kLoginFlagStatement),
                                              "Error m_staff select isLogin: " + r.error->message(),
                                              Executing(kLoginFlagStatement)));
    } else {
      EXPECT_THAT(Collapsed(cap),
                  ElementsAre(Logged(kLoginFlagStatement), Logged(kStaffRecordStatement),
                              "Error m_staff select: " + r.error->message(),
                              Executing(kStaffRecordStatement)));
    }
    EXPECT_EQ(db().Query("SELECT * FROM m_staff ORDER BY M_StaffID"), before);
  }
}

TEST_F(StaffTest, InactiveCompanySignsInButCannotLogIn) {
  auto first = Staff{}.LoginAttendance("citra@example.com", "g-3");
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->message(), "sql: no rows in result set");
  auto row = Row("S3");
  EXPECT_EQ(row[0], "Y");
  EXPECT_TRUE(row[1]);
  EXPECT_EQ(row[2], "g-3");

  log::Capture cap;
  auto second = Staff{}.LoginAttendance("citra@example.com", "g-3");
  ASSERT_TRUE(second.error);
  EXPECT_EQ(Row("S3"), row);
  EXPECT_EQ(Collapsed(cap).size(), 4u);  // no update this time
}

TEST_F(StaffTest, OnlyTheFlagNRunsTheUpdate) {
  for (const char* flag : {"n", "", "x"}) {
    SCOPED_TRACE(flag);
    db().Exec(
        fmt::format("UPDATE m_staff SET M_StaffIsLogin = '{}', M_StaffToken = 'old',"
                    " M_StaffIDGoogleSignIn = 'g-1' WHERE M_StaffID = 'S1'",
                    flag));
    log::Capture cap;
    auto r = Staff{}.LoginAttendance("ani@example.com", "g-1");
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value->Token, "old");
    EXPECT_EQ(r.value->IsLogin, flag);
    EXPECT_THAT(Collapsed(cap),
                ElementsAre(Logged(kLoginFlagStatement), Logged(kStaffRecordStatement)));
  }
}

TEST_F(StaffTest, NullablesStayAbsent) {
  db().Exec("UPDATE m_company SET M_CompanyName = NULL WHERE M_CompanyID = 'C1'");
  auto r = Staff{}.LoginAttendance("budi@example.com", "g-2");
  ASSERT_TRUE(r.value);
  EXPECT_FALSE(r.value->PhoneNumber);
  EXPECT_FALSE(r.value->CompanyName);
  EXPECT_FALSE(r.value->LastUpdatedAt);
  EXPECT_EQ(r.value->Token, "tok-2");
}

TEST_F(StaffTest, NullFlagFailsAtTheFlagStatement) {
  db().Exec("ALTER TABLE m_staff MODIFY M_StaffIsLogin CHAR(1) NULL");
  db().Exec("UPDATE m_staff SET M_StaffIsLogin = NULL WHERE M_StaffID = 'S1'");
  log::Capture cap;
  auto r = Staff{}.LoginAttendance("ani@example.com", "g-1");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error->message(), ::testing::HasSubstr("converting NULL to string"));
  EXPECT_EQ(Collapsed(cap).at(1), "Error m_staff select isLogin: " + r.error->message());
}

TEST_F(StaffTest, FailedTokenUpdateIsUpdateTokenFailed) {
  db().Exec(R"(CREATE TRIGGER no_updates BEFORE UPDATE ON m_staff FOR EACH ROW
                 SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'read only')");
  log::Capture cap;
  auto r = Staff{}.LoginAttendance("ani@example.com", "g-1");
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.error, Error("UPDATE_TOKEN_FAILED"));
  EXPECT_THAT(Collapsed(cap),
              ElementsAre(Logged(kLoginFlagStatement), Logged(kStoreTokenStatement)));

  // Logout meets the same refusal at its own update.
  cap.Clear();
  auto out = Staff{}.LogoutAttendance("budi@example.com", "g-2");
  EXPECT_FALSE(out.value);
  EXPECT_EQ(out.error, Error("UPDATE_TOKEN_FAILED"));
  EXPECT_THAT(Collapsed(cap),
              ElementsAre(Logged(kSignedInTokenStatement), Logged(kSignOutStatement)));
}

TEST_F(StaffTest, KeyFileGate) {
  const std::string missing = dir_ + "/missing.pem";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string log_line;
  };
  const Case cases[] = {
      {"missing file", [&] { SetKeyPath(missing); },
       "read key file: open " + missing + ": no such file or directory"},
      {"a directory", [&] { SetKeyPath(dir_); },
       "read key file: read " + dir_ + ": is a directory"},
      {"no setting", [&] { config::SetForTesting("secretkey: s3cret\n"); },
       "read key file: open : no such file or directory"},
      {"no PEM block", [&] { SetKey("just text\n"); }, "bad key data: not PEM-encoded"},
      {"broken PEM body",
       [&] {
         SetKey(
             "-----BEGIN RSA PRIVATE KEY-----\n!!\n-----END RSA PRIVATE "
             "KEY-----\n");
       },
       "bad key data: not PEM-encoded"},
      {"public key first",
       [&] {
         SetKey("-----BEGIN PUBLIC KEY-----\naGk=\n-----END PUBLIC KEY-----\n" +
                std::string(kRsaKey));
       },
       R"(unknown key type "PUBLIC KEY", want "RSA PRIVATE KEY")"},
      {"odd type",
       [&] {
         SetKey("-----BEGIN rsa \"private\"\tkey-----\naGk=\n-----END rsa \"private\"\tkey-----\n");
       },
       R"(unknown key type "rsa \"private\"\tkey", want "RSA PRIVATE KEY")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    log::Capture cap;
    auto r = Staff{}.LoginAttendance("ani@example.com", "g-1");
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, Error("INTERNAL_SERVER_ERROR"));
    EXPECT_THAT(cap.Lines(), ElementsAre(c.log_line));  // and no statement ran
    EXPECT_THAT(Row("S1"), ElementsAre("N", std::nullopt, ""));
  }
  // Text around the block does not matter.
  SetKey("prod key\n" + std::string(kRsaKey) + "trailer");
  EXPECT_TRUE(Staff{}.LoginAttendance("ani@example.com", "g-1").value);
}

// Waits until a file written now gets a later change time than `path` has (the file
// system's clock advances in steps); false after a generous deadline.
bool FileClockPassed(const std::string& path) {
  struct stat of {};
  if (::stat(path.c_str(), &of) != 0) return false;
  const std::string probe = path + ".probe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ofstream(probe, std::ios::trunc) << "x";
    struct stat now {};
    if (::stat(probe.c_str(), &now) != 0) return false;
    if (now.st_ctim.tv_sec > of.st_ctim.tv_sec ||
        (now.st_ctim.tv_sec == of.st_ctim.tv_sec && now.st_ctim.tv_nsec > of.st_ctim.tv_nsec)) {
      return ::unlink(probe.c_str()) == 0;
    }
  }
  return false;
}

// The check reads the file again only when it is not the version that last passed: a
// version that changed just now is read at every login (file timestamps advance in steps
// of a few milliseconds, so a rewrite right after a check can leave them as they were),
// and any change to a remembered one, or another path, is seen at the next login.
TEST_F(StaffTest, AKeyFileThatPassedIsCheckedAgainOnceItChanges) {
  std::string other_type(kRsaKey);  // the same size, so only the content differs
  for (size_t at; (at = other_type.find("RSA")) != std::string::npos;) other_type[at] = 'D';
  const std::string other_line = R"(unknown key type "DSA PRIVATE KEY", want "RSA PRIVATE KEY")";
  auto login = [](std::vector<std::string>* lines) {
    log::Capture cap;
    bool ok = Staff{}.LoginAttendance("ani@example.com", "g-1").value.has_value();
    *lines = cap.Lines();
    return ok;
  };
  std::vector<std::string> lines;

  SetKey(kRsaKey);
  EXPECT_TRUE(login(&lines));
  SetKey(other_type);  // rewritten in place at once
  EXPECT_FALSE(login(&lines));
  EXPECT_THAT(lines, ElementsAre(other_line));

  SetKey(kRsaKey);
  // Let this version settle: the check's clock runs past the settle time, and the file
  // system's clock moves on, so a later rewrite gets other timestamps as it would by then.
  SetKeyClockForTesting([] { return std::time(nullptr) + 3; });
  ASSERT_TRUE(FileClockPassed(dir_ + "/key.pem"));
  EXPECT_TRUE(login(&lines));  // remembered from here on
  const std::string missing = dir_ + "/missing.pem";
  SetKeyPath(missing);
  EXPECT_FALSE(login(&lines));
  EXPECT_THAT(lines, ElementsAre("read key file: open " + missing + ": no such file or directory"));
  SetKeyPath(dir_ + "/key.pem");
  EXPECT_TRUE(login(&lines));
  EXPECT_TRUE(login(&lines));
  {
    std::ofstream(dir_ + "/key.pem", std::ios::binary | std::ios::in | std::ios::out) << other_type;
  }
  EXPECT_FALSE(login(&lines));
  EXPECT_THAT(lines, ElementsAre(other_line));
  ASSERT_EQ(::unlink((dir_ + "/key.pem").c_str()), 0);
  EXPECT_FALSE(login(&lines));
}

TEST_F(StaffTest, LogoutClearsTheTokenOnce) {
  log::Capture cap;
  auto r = Staff{}.LogoutAttendance("budi@example.com", "g-2");
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Status, "OK");
  EXPECT_EQ(r.value->Message, "Logout Berhasil");
  EXPECT_THAT(Row("S2"), ElementsAre("N", std::nullopt, "g-2"));
  EXPECT_THAT(Collapsed(cap),
              ElementsAre(Logged(kSignedInTokenStatement), Logged(kSignOutStatement)));

  cap.Clear();
  auto again = Staff{}.LogoutAttendance("budi@example.com", "g-2");
  EXPECT_FALSE(again.value);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->message(), "sql: no rows in result set");
  EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kSignedInTokenStatement),
                                          "Error m_staff select: sql: no rows in result set",
                                          Executing(kSignedInTokenStatement)));
}

TEST_F(StaffTest, LogoutRefusals) {
  db().Exec(
      "UPDATE m_staff SET M_StaffIsLogin = 'Y', M_StaffToken = 'tok-3',"
      " M_StaffIDGoogleSignIn = 'g-3' WHERE M_StaffID = 'S3'");
  db().Exec(
      "UPDATE m_staff SET M_StaffIsLogin = 'Y', M_StaffToken = NULL,"
      " M_StaffIDGoogleSignIn = 'g-1' WHERE M_StaffID = 'S1'");
  struct Case {
    std::string name, email, id, error_start;
  };
  const Case cases[] = {
      {"another sign-in id", "budi@example.com", "g-x", "sql: no rows in result set"},
      {"inactive company", "citra@example.com", "g-3", "sql: no rows in result set"},
      {"signed in without token", "ani@example.com", "g-1",
       "sql: Scan error on column index 0, name \"M_StaffToken\""},
      {"unknown", "x@example.com", "g", "sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = db().Query("SELECT * FROM m_staff ORDER BY M_StaffID");
    log::Capture cap;
    auto r = Staff{}.LogoutAttendance(c.email, c.id);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->message(), ::testing::StartsWith(c.error_start));
    EXPECT_THAT(Collapsed(cap), ElementsAre(Logged(kSignedInTokenStatement),
                                            "Error m_staff select: " + r.error->message(),
                                            Executing(kSignedInTokenStatement)));
    EXPECT_EQ(db().Query("SELECT * FROM m_staff ORDER BY M_StaffID"), before);
  }
}

TEST_F(StaffTest, LoginLogoutLoginIssuesAFreshToken) {
  jwt::SetNowForTesting(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  auto first = Staff{}.LoginAttendance("ani@example.com", "g-1");
  jwt::SetNowForTesting(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000100)); });
  ASSERT_TRUE(Staff{}.LogoutAttendance("ani@example.com", "g-1").value);
  auto second = Staff{}.LoginAttendance("ani@example.com", "g-1");
  jwt::SetNowForTesting(nullptr);
  ASSERT_TRUE(first.value && second.value);
  EXPECT_NE(first.value->Token, second.value->Token);
  EXPECT_THAT(Row("S1"), ElementsAre("Y", second.value->Token, "g-1"));
}

}  // namespace
}  // namespace att::staff
