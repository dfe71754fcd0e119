#include "tests/e2e/badinput/bad_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace att::e2e::bad {

SuiteServer BadInputTest::suite_;
std::unique_ptr<TempDir> BadInputTest::work_dir_;
std::string BadInputTest::work_;

void BadInputTest::SetUpTestSuite() {
  if (!testdb::ServerFromEnv()) return;
  work_dir_ = std::make_unique<TempDir>("att-e2ebad");
  work_ = work_dir_->slash();
  for (const char* type : {"clockin", "clockout", "cuti", "ijin"}) {
    work_dir_->MakeDir("folders/" + std::string(type) + "/202401");
  }
  work_dir_->Write("folders/clockin/202401/photo.jpg", kPhoto);
  // The secret lies beside the folders, inside them under a name the server must not
  // reach, and at the top of the scratch directory.
  work_dir_->Write("secret.txt", kSecret);
  work_dir_->Write("folders/secret.txt", kSecret);
  work_dir_->Write("placeholder.png", kPlaceholder);
  std::string yaml;
  auto set = [&](const std::string& k, const std::string& v) {
    yaml += k + ": " + YamlQuote(v) + "\n";
  };
  set("tokenExpiration", "60");
  set("secretkey", "badinput-signing-secret");
  set("privatekey", work_ + "missing-key.pem");
  set("document", work_ + "document/");
  set("notFoundImage", work_ + "placeholder.png");
  set("clockInFolder", work_ + "folders/clockin/");
  set("clockOutFolder", work_ + "folders/clockout/");
  set("cutiFolder", work_ + "folders/cuti/");
  set("ijinFolder", work_ + "folders/ijin/");
  suite_.Start(yaml);
}

void BadInputTest::TearDownTestSuite() {
  suite_.Stop();
  work_dir_.reset();
  work_.clear();
}

void BadInputTest::SetUp() {
  suite_.CheckReady();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(Healthy());
}

::testing::AssertionResult BadInputTest::Healthy() {
  if (!suite_.started() || !ProcessAlive(suite_.server().pid())) {
    return ::testing::AssertionFailure() << "server process is gone";
  }
  HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
  if (r.status != 200 || r.body != R"({"data":{"__typename":"Query"}})") {
    return ::testing::AssertionFailure()
           << "health query answered " << r.status << " " << r.body << "\nserver log:\n"
           << suite_.server().Stderr();
  }
  return ::testing::AssertionSuccess();
}

int StatusOf(std::string_view response) {
  if (response.size() < 12 || response.substr(0, 5) != "HTTP/") return 0;
  size_t sp = response.find(' ');
  if (sp == std::string_view::npos) return 0;
  return std::atoi(std::string(response.substr(sp + 1, 3)).c_str());
}

int SendStreaming(int port, std::string_view head, const std::function<std::string()>& next_chunk,
                  std::string* body_out) {
  RawConnection s(port);
  if (!s.ok()) return 0;
  std::atomic<bool> stop{false};
  std::string answer;
  // Only this reader touches what the connection has read; the sender only sends.
  std::thread reader([&] {
    while (!stop) {
      if (s.ReadSome(&answer, RawConnection::After(std::chrono::milliseconds(100))) ==
          RawConnection::Io::kClosed) {
        break;
      }
    }
    stop = true;
  });
  bool sending = s.Send(head);
  while (sending && !stop) {
    std::string chunk = next_chunk();
    if (chunk.empty()) break;
    sending = s.Send(chunk);
  }
  // Give the answer a moment to arrive after the last byte went out.
  for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  reader.join();
  if (body_out != nullptr) {
    size_t end = answer.find("\r\n\r\n");
    *body_out = end == std::string::npos ? std::string() : answer.substr(end + 4);
  }
  return StatusOf(answer);
}

}  // namespace att::e2e::bad
