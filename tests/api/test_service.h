// A real service on a free 127.0.0.1 port with its own temporary folder,
// settings file and database, plus a small HTTP client for it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/jobs.h"
#include "api/service.h"
#include "common/json.h"

namespace th::api::testing {

// Must be called while a test is running, since current_test_info() is null otherwise. The process
// id keeps parallel runs of the same test apart.
inline std::filesystem::path make_temp_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid());
  for (auto& c : name) {
    // Names of parameterised tests contain slashes, which would otherwise turn into nested
    // folders.
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::temp_directory_path() / "th_api_tests" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Bytes are read unchanged. A file that cannot be opened gives an empty string, not an error.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Status 0 means that no response arrived. The body is a discarded JSON value when the response
// text is not JSON; text still holds the raw bytes.
struct HttpResult {
  int status = 0;
  Json body;
  std::string text;
  httplib::Headers headers;
  // An absent header and an empty one both give an empty string; has_header() tells them apart.
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
  bool has_header(const std::string& k) const { return headers.find(k) != headers.end(); }
};

// SetUp only makes the folder. A test calls start() or start_with() itself, so it can prepare
// files or change the configuration first.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override {
    service_.reset();
    // A job still running would write into the next test's files or meet
    // the process's exit.
    EXPECT_TRUE(wait_for_job_threads(std::chrono::seconds(60)))
        << "a background job outlived its test";
    // With an error code the removal does not throw, so a leftover file cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Config base_config() {
    Config c;
    c.data_dir = dir_ / "data";
    c.db_path = (dir_ / "data" / "user.db").string();
    c.archive_dir = dir_ / "data" / "archive";
    c.config_path = dir_ / "data" / "app_config.json";
    c.app_root = dir_;
    return c;
  }

  void start(std::function<void(Router&)> extra = nullptr) { start_with(base_config(), std::move(extra)); }
  void start_with(Config c, std::function<void(Router&)> extra = nullptr) {
    service_ = std::make_unique<Service>(std::move(c), std::move(extra));
    // Port 0 lets the system pick a free port, so port() has a usable value only after this call.
    ASSERT_TRUE(service_->bind(0));
    service_->serve_in_background();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
    client_->set_read_timeout(30, 0);
    // Up to 200 tries with 10 ms between them, about two seconds of waiting if connections are
    // refused at once. Any response ends the wait, whatever its status.
    for (int i = 0; i < 200; ++i) {
      if (client_->Get("/health")) break;
      ::usleep(10'000);
    }
  }

  static HttpResult wrap(const httplib::Result& r) {
    HttpResult out;
    if (!r) return out;
    out.status = r->status;
    out.text = r->body;
    out.headers = r->headers;
    // With exceptions turned off, text that is not JSON becomes a discarded value.
    out.body = Json::parse(r->body, nullptr, false);
    return out;
  }
  HttpResult get(const std::string& path, const httplib::Headers& h = {}) { return wrap(client_->Get(path, h)); }
  HttpResult post(const std::string& path, const Json& body, const httplib::Headers& h = {}) {
    return wrap(client_->Post(path, h, body.dump(), "application/json"));
  }
  // Sends the body and content type exactly as given, for requests that post() cannot make, such
  // as broken JSON.
  HttpResult post_raw(const std::string& path, const std::string& body, const std::string& type,
                      const httplib::Headers& h = {}) {
    return wrap(client_->Post(path, h, body, type));
  }

  AppState& app() { return service_->app(); }

  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace th::api::testing
