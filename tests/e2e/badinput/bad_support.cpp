#include "tests/e2e/badinput/bad_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace att::e2e::bad {
namespace fs = std::filesystem;

std::unique_ptr<testdb::TestDatabase> BadInputTest::db_;
std::unique_ptr<ServerProcess> BadInputTest::server_;
std::unique_ptr<TempDir> BadInputTest::work_dir_;
std::string BadInputTest::work_;
std::string BadInputTest::skip_;

namespace {

void Write(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

void BadInputTest::SetUpTestSuite() {
  std::optional<testdb::Server> s = testdb::ServerFromEnv();
  if (!s) {
    skip_ = testdb::kSkipMessage;
    return;
  }
  db_ = std::make_unique<testdb::TestDatabase>(*s);
  work_dir_ = std::make_unique<TempDir>("att-e2ebad");
  work_ = work_dir_->slash();
  for (const char* type : {"clockin", "clockout", "cuti", "ijin"}) {
    fs::create_directories(work_ + "folders/" + type + "/202401");
  }
  Write(work_ + "folders/clockin/202401/photo.jpg", kPhoto);
  // The secret lies beside the folders, inside them under a name the server must not
  // reach, and at the top of the scratch directory.
  Write(work_ + "secret.txt", kSecret);
  Write(work_ + "folders/secret.txt", kSecret);
  Write(work_ + "placeholder.png", kPlaceholder);
  std::string yaml;
  auto set = [&](const std::string& k, const std::string& v) {
    yaml += k + ": " + YamlQuote(v) + "\n";
  };
  set("DBuser", s->user);
  set("DBpass", s->password);
  set("DBhost", s->host);
  set("DBport", s->port);
  set("DBname", db_->name());
  set("tokenExpiration", "60");
  set("secretkey", "badinput-signing-secret");
  set("privatekey", work_ + "missing-key.pem");
  set("document", work_ + "document/");
  set("notFoundImage", work_ + "placeholder.png");
  set("clockInFolder", work_ + "folders/clockin/");
  set("clockOutFolder", work_ + "folders/clockout/");
  set("cutiFolder", work_ + "folders/cuti/");
  set("ijinFolder", work_ + "folders/ijin/");
  server_ = std::make_unique<ServerProcess>(yaml);
  if (!server_->Start()) {
    skip_.clear();
    ADD_FAILURE() << "server did not start: " << server_->Stderr();
    server_.reset();
  }
}

void BadInputTest::TearDownTestSuite() {
  server_.reset();
  db_.reset();
  work_dir_.reset();
  work_.clear();
}

void BadInputTest::SetUp() {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_TRUE(server_ != nullptr) << "no server";
  ASSERT_TRUE(Healthy());
}

::testing::AssertionResult BadInputTest::Healthy() {
  if (!server_ || !ProcessAlive(server_->pid())) {
    return ::testing::AssertionFailure() << "server process is gone";
  }
  HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
  if (r.status != 200 || r.body != R"({"data":{"__typename":"Query"}})") {
    return ::testing::AssertionFailure()
           << "health query answered " << r.status << " " << r.body << "\nserver log:\n"
           << server_->Stderr();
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
