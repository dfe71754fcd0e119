// Support for the bad-input suites: one server process for a whole suite (on its own
// fresh database, with photo folders and a secret file beside them), a health check to
// run after every hostile request, and helpers on a raw connection for inputs that an
// ordinary client cannot send.
#ifndef ATT_TESTS_E2E_BADINPUT_BAD_SUPPORT_H_
#define ATT_TESTS_E2E_BADINPUT_BAD_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/http_client.h"
#include "tests/support/proc_status.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"
#include "tests/support/suite_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"

namespace att::e2e::bad {

// The content of the file that lies next to the photo folders and must never be served.
inline constexpr char kSecret[] = "TOP-SECRET-next-to-the-photo-folders";
inline constexpr char kPlaceholder[] = "\x89PNG\r\n\x1a\nplaceholder-image";
inline constexpr char kPhoto[] = "\xff\xd8\xff\xe0 a real clock-in photo";

class BadInputTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static ServerProcess& server() { return suite_.server(); }
  static int port() { return suite_.port(); }
  // Scratch directory (ends in "/"): folders/{clockin,clockout,cuti,ijin}/, secret.txt,
  // placeholder.png.
  static const std::string& work() { return work_; }

  // The server still answers { __typename } and its process is alive (not a zombie).
  static ::testing::AssertionResult Healthy();

 protected:
  void SetUp() override;

 private:
  static SuiteServer suite_;
  static std::unique_ptr<TempDir> work_dir_;
  static std::string work_;
};

// Sends `head`, then keeps sending what `next_chunk` produces (until it returns "" or
// the server stops taking bytes), while reading the answer; returns the status of the
// first response, 0 when none came.
int SendStreaming(int port, std::string_view head, const std::function<std::string()>& next_chunk,
                  std::string* body_out = nullptr);

// The status code of a raw HTTP answer text, 0 when none.
int StatusOf(std::string_view response);

}  // namespace att::e2e::bad

#endif  // ATT_TESTS_E2E_BADINPUT_BAD_SUPPORT_H_
