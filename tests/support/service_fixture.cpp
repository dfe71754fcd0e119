/*
 * Gives each service test a database pool, a scratch document directory and a fixed set of
 * companies and staff. The pool and the configuration are process-wide state: SetUp installs them
 * and TearDown takes them away again, so nothing carries over to the next test. Collapsed and
 * FixDistance are helpers for the test bodies, to compare log lines and to pin the result of the
 * SQL distance function.
 */
#include "tests/support/service_fixture.h"

#include <fmt/format.h>
#include <unistd.h>

#include "pkg/config/config.h"
#include "tests/support/texts.h"

namespace att::servicetest {

std::vector<std::string> Collapsed(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const std::string& l : cap.Lines()) out.push_back(e2e::Collapse(l));
  return out;
}

void ServiceTest::SetUp() {
  testdb::DBTest::SetUp();
  // A skip in the base SetUp only returns from that function, so it has to be checked here before
  // the database is used.
  if (IsSkipped()) return;
  pool_ = OpenPool();
  // A plain pointer; pool_ keeps ownership.
  database::Handle = pool_.get();

  dir_ = std::make_unique<e2e::TempDir>("att-svc-doc");
  doc_ = dir_->slash();
  config::SetForTesting(fmt::format("document: \"{}\"\n", doc_));

  // C1 is an active company 100 m in radius; C2 is inactive. S1 and S2 work for C1 and
  // hold tokens; S3 holds the empty token; S4 is inactive; S5 works for C2.
  db().Exec(R"(
    INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, M_CompanyLatitude,
                           M_CompanyLongitude, M_CompanyMaxDistance)
    VALUES ('C1', 'Alpha', 'Y', '-6.2000', '106.8166', 100),
           ('C2', 'Beta', 'N', '-6.2000', '106.8166', 100);
    INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID,
                         M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn)
    VALUES ('S1', 'AB123', 'Ani', 'ani@example.com', 'C1', 'Y', 'Y', 'tok-s1', 'g-1'),
           ('S2', 'cd456', 'Budi', 'budi@example.com', 'C1', 'Y', 'Y', 'tok-s2', 'g-2'),
           ('S3', 'ef789', 'Citra', 'citra@example.com', 'C1', 'Y', 'Y', '', 'g-3'),
           ('S4', 'gh000', 'Dewi', 'dewi@example.com', 'C1', 'N', 'Y', 'tok-s4', 'g-4'),
           ('S5', 'ij111', 'Eka', 'eka@example.com', 'C2', 'Y', 'Y', 'tok-s5', 'g-5');
  )");
}

void ServiceTest::TearDown() {
  // Cleared before the pool is destroyed, so the global never points at a freed pool.
  database::Handle = nullptr;
  pool_.reset();
  dir_.reset();
  config::SetForTesting("{}");
  testdb::DBTest::TearDown();
}

// The value is pasted into the SQL unquoted, so it must be an SQL expression: "50" makes every
// call return 50, whatever the coordinates. The DROP lets a test call this repeatedly.
void ServiceTest::FixDistance(std::string_view sql_value) {
  db().Exec(
      fmt::format("DROP FUNCTION IF EXISTS distance_v2;"
                  "CREATE FUNCTION distance_v2(a LONGTEXT, b LONGTEXT, c LONGTEXT, d LONGTEXT) "
                  "RETURNS DOUBLE DETERMINISTIC NO SQL RETURN {}",
                  sql_value));
}

}  // namespace att::servicetest
