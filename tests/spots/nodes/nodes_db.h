// A user database in a per-test folder, filled with generated hand histories
// (hhgen text parsed by the site parser and stored as the import stores it)
// or with hand-made documents.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adapters/registry.h"
#include "adapters/site_parser.h"
#include "db/connection.h"
#include "hhgen/hhgen.h"
#include "spots/store_hands.h"
#include "texture/flop.h"

namespace th::spots::testing {

class NodesDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(::getpid());
    for (auto& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / "th_nodes_tests" / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    conn_ = db::connect((dir_ / "user.db").string());
  }
  void TearDown() override {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Stores one document the way the import does, flop key included.
  int64_t store(const ohh::OHHHand& hand) {
    int64_t id = store_hand(*conn_, hand);
    for (const auto& r : hand.rounds) {
      if (r.street == "Flop" && r.cards.size() == 3) {
        conn_->execute("UPDATE hands SET flop_key = ? WHERE id = ?",
                       {texture::flop_key(r.cards), id});
        break;
      }
    }
    return id;
  }

  // Generates and stores `hands` hands of `site` with `seed`; returns the count.
  int generate(uint64_t seed, long hands, const std::string& site = "pokerstars") {
    hhgen::Options opt;
    opt.site = site;
    opt.hands = hands;
    opt.players = 40;
    opt.seed = seed;
    opt.hands_per_file = 1000;
    const adapters::SiteAdapter& parser = *adapters::find_adapter(site);
    int stored = 0;
    for (const auto& f : hhgen::generate(opt)) {
      adapters::ParseResult r = parser.parse_file(f.text);
      EXPECT_TRUE(r.errors.empty()) << f.name;
      for (const auto& d : r.hands) {
        store(d.ohh);
        ++stored;
      }
    }
    conn_->commit();
    return stored;
  }

  db::LockingConnection& conn() { return *conn_; }

  std::filesystem::path dir_;
  std::unique_ptr<db::LockingConnection> conn_;
};

}  // namespace th::spots::testing
