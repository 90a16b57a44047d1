// A migrated user database in a per-test temporary folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.h"

namespace th::strategy::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test name and process id together keep tests and parallel runs from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() / "th_strategy_tests" /
           (std::string(info->test_suite_name()) + "_" + info->name() + "_" +
            std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    conn_ = db::connect((dir_ / "user.db").string());
  }
  void TearDown() override {
    // The connection has to close before its files are deleted.
    conn_.reset();
    std::error_code ec;
    // The error_code overload reports a failed cleanup without throwing, so it cannot fail the
    // test.
    std::filesystem::remove_all(dir_, ec);
  }

  // A number read through a second connection: only committed rows count.
  int64_t committed_count(const std::string& sql) {
    db::LockingConnection other((dir_ / "user.db").string(), 5);
    return other.execute(sql).scalar().as_int();
  }

  // Usable only between SetUp and TearDown, while conn_ is set.
  db::Conn& conn() { return *conn_; }

  std::filesystem::path dir_;
  std::unique_ptr<db::LockingConnection> conn_;
};

}  // namespace th::strategy::testing
