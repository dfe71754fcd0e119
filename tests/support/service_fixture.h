// Test support for the service tests: a fresh database with two companies and a few
// staff members, the process-wide pool pointed at it, and a scratch document directory;
// and the captured log lines in the form tests/support/texts.h compares statements in.
#ifndef ATT_TESTS_SUPPORT_SERVICE_FIXTURE_H_
#define ATT_TESTS_SUPPORT_SERVICE_FIXTURE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/database.h"
#include "pkg/log/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"

namespace att::servicetest {

// The lines captured so far, each collapsed (e2e::Collapse), to compare with
// e2e::Logged and e2e::Executing of a statement.
std::vector<std::string> Collapsed(const log::Capture& cap);

class ServiceTest : public testdb::DBTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces distance_v2 by a function that always returns `sql_value` (e.g. "150.25",
  // "NULL"), so a test can choose the distance exactly.
  void FixDistance(std::string_view sql_value);

  // Scratch directory, ending in "/"; also the `document` setting.
  const std::string& doc() const { return doc_; }

 private:
  std::unique_ptr<database::DB> pool_;
  std::unique_ptr<e2e::TempDir> dir_;
  std::string doc_;
};

}  // namespace att::servicetest

#endif  // ATT_TESTS_SUPPORT_SERVICE_FIXTURE_H_
