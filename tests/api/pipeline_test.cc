/*
 * Starts the service inside the test process and sends it HTTP requests to check what surrounds
 * the route handlers: routing, error answers, input checks, CORS and Host rules, body types, dirty
 * marking, the answer memo and concurrency. Tests that need special handlers pass start a function
 * that adds routes to the router; the others use the built-in ones. Handlers report failure by
 * throwing, and the tests check the status and body that reach the client. Counters shared by a
 * handler and its test are atomic, because requests are served on other threads.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "api/logging.h"
#include "api/router.h"
#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;

class PipelineTest : public ServiceFixture {};

TEST_F(PipelineTest, HealthAnswersWithoutTimingOtherRoutesCarryIt) {
  start();
  HttpResult h = get("/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, Json::parse(R"({"status":"ok","service":"tarnhollow"})"));
  EXPECT_FALSE(h.has_header("X-Duration-Ms"));

  HttpResult c = get("/db/current");
  EXPECT_EQ(c.status, 200);
  EXPECT_TRUE(c.has_header("X-Duration-Ms"));
  EXPECT_EQ(c.body["total_hands"], 0);
}

TEST_F(PipelineTest, UnknownPathAndWrongMethod) {
  start();
  HttpResult nf = get("/no/such/route");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, Json::parse(R"({"detail":"Not Found"})"));
  HttpResult wm = post("/health", Json::object());
  EXPECT_EQ(wm.status, 405);
  EXPECT_EQ(wm.body, Json::parse(R"({"detail":"Method Not Allowed"})"));
}

TEST_F(PipelineTest, UnhandledFailureAnswers500WithKindPathAndCors) {
  start([](Router& r) {
    r.get("/boom", "boom", [](Request&) -> Reply { throw std::runtime_error("kaput"); });
    r.get("/missing-key", "mk", [](Request&) -> Reply { throw KeyError("x"); });
  });
  HttpResult b = get("/boom");
  EXPECT_EQ(b.status, 500);
  // The raw text is compared, so key order and the lack of spaces count too. The standard
  // runtime_error is reported under the name RuntimeError.
  EXPECT_EQ(b.text, R"({"detail":"RuntimeError: kaput","path":"/boom"})");
  // The header is expected although this request names no Origin; the CORS test below wants it
  // absent from a successful answer without one.
  EXPECT_EQ(b.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(get("/missing-key").body["detail"], "KeyError: 'x'");
}

TEST_F(PipelineTest, RequestThatWroteThenFailedKeepsItsWrites) {
  start([](Router& r) {
    r.post("/write-then-fail", "wtf", [](Request& q) -> Reply {
      q.db_state->db->execute("INSERT INTO tags (name) VALUES (?)", {db::Value("kept")});
      throw std::runtime_error("after the write");
    });
  });
  EXPECT_EQ(post("/write-then-fail", Json::object()).status, 500);
  // Counted after the 500 has come back: a rollback on failure would leave 0 here.
  auto cur = app().db_state()->db->execute("SELECT COUNT(*) AS n FROM tags WHERE name = 'kept'");
  EXPECT_EQ(cur.fetchone()->operator[]("n").as_int(), 1);
}

TEST_F(PipelineTest, TypedPathParameterAndBodyFieldsAnswer422WithEveryOffendingField) {
  start([](Router& r) {
    // /items/abc must still match this route, so that a bad value gives 422 with its location
    // instead of a 404.
    r.get("/items/{item_id:int}", "item", [](Request& q) -> Reply { return Json{{"id", q.path_int("item_id")}}; });
  });
  EXPECT_EQ(get("/items/12").body["id"], 12);
  HttpResult bad = get("/items/abc");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body["detail"][0]["loc"], Json::parse(R"(["path","item_id"])"));
  EXPECT_EQ(bad.body["detail"][0]["type"], "int_parsing");

  // Both fields have the wrong kind: a number where text is wanted, and 1.5 where a whole number
  // is wanted. Both must be reported in one answer, in this order, so checking may not stop at the
  // first problem.
  HttpResult two = post("/settings/training", Json{{"difficulty", 5}, {"fade_floor", 1.5}});
  ASSERT_EQ(two.status, 422);
  ASSERT_EQ(two.body["detail"].size(), 2u);
  EXPECT_EQ(two.body["detail"][0]["loc"], Json::parse(R"(["body","difficulty"])"));
  EXPECT_EQ(two.body["detail"][0]["type"], "string_type");
  EXPECT_EQ(two.body["detail"][1]["type"], "int_from_float");
  for (const auto& item : two.body["detail"]) {
    EXPECT_TRUE(item.contains("msg"));
    EXPECT_TRUE(item.contains("input"));
  }

  HttpResult missing = post("/db/switch", Json::object());
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body["detail"][0]["type"], "missing");
  EXPECT_EQ(missing.body["detail"][0]["loc"], Json::parse(R"(["body","path"])"));

  HttpResult garbage = post_raw("/db/switch", "{not json", "application/json");
  EXPECT_EQ(garbage.status, 422);
  EXPECT_EQ(garbage.body["detail"][0]["type"], "json_invalid");
}

TEST_F(PipelineTest, BooleansAcceptTheUsualSpellings) {
  start([](Router& r) {
    r.get("/flag", "flag", [](Request& q) -> Reply {
      Inputs in(q);
      auto v = in.query_bool("v", true);
      in.done();
      return Json{{"v", *v}};
    });
  });
  struct Case {
    const char* text;
    int status;
    bool value;
  } cases[] = {{"true", 200, true}, {"YES", 200, true}, {"On", 200, true}, {"1", 200, true},
               {"false", 200, false}, {"no", 200, false}, {"OFF", 200, false}, {"0", 200, false},
               {"maybe", 422, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HttpResult r = get(std::string("/flag?v=") + c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) EXPECT_EQ(r.body["v"], c.value);
  }
}

TEST_F(PipelineTest, CorsPreflightAndAllowedOrigins) {
  start();
  httplib::Headers pre = {{"Origin", "http://localhost:5173"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type,x-trace"}};
  auto r = client_->Options("/settings/theme", pre);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "content-type,x-trace");
  EXPECT_EQ(r->get_header_value("Access-Control-Max-Age"), "600");

  // The last two refused hosts begin with a loopback name or address but belong to another domain,
  // so a prefix match would let them in. app.localhost passes as a subdomain of localhost, and
  // null is what browsers send for pages without a usual origin.
  struct Case {
    const char* origin;
    int status;
  } cases[] = {
      {"http://localhost:5173", 200}, {"https://127.0.0.1", 200},      {"http://[::1]:3000", 200},
      {"http://app.localhost", 200},  {"tauri://localhost", 200},      {"file://", 200},
      {"null", 200},                  {"https://evil.example", 403},   {"http://localhost.evil.com", 403},
      {"http://127.0.0.1.nip.io", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    HttpResult g = get("/settings/theme", {{"Origin", c.origin}});
    EXPECT_EQ(g.status, c.status);
    if (c.status == 200) EXPECT_EQ(g.header("Access-Control-Allow-Origin"), "*");
    auto p = client_->Options("/settings/theme", {{"Origin", c.origin}, {"Access-Control-Request-Method", "GET"}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, c.status);
  }
  // No Origin: the shell's native client and curl.
  EXPECT_FALSE(get("/settings/theme").has_header("Access-Control-Allow-Origin"));
}

TEST_F(PipelineTest, ListedOriginIsAllowed) {
  Config c = base_config();
  c.allowed_origins = {"https://studio.example.org"};
  start_with(c);
  EXPECT_EQ(get("/settings/theme", {{"Origin", "https://studio.example.org"}}).status, 200);
  EXPECT_EQ(get("/settings/theme", {{"Origin", "https://other.example.org"}}).status, 403);
}

TEST_F(PipelineTest, ForeignHostHeaderIsRefused) {
  start();
  // Read from the running service, since the Host check covers the port as well: the last case has
  // a loopback address but port 1, and is refused.
  std::string port = std::to_string(service_->port());
  EXPECT_EQ(get("/health", {{"Host", "evil.example:" + port}}).status, 403);
  EXPECT_EQ(get("/health", {{"Host", "localhost:" + port}}).status, 200);
  EXPECT_EQ(get("/health", {{"Host", "127.0.0.1:1"}}).status, 403);
}

TEST_F(PipelineTest, NonJsonBodiesAreRefused) {
  start();
  EXPECT_EQ(post_raw("/settings/theme", "theme=dark", "application/x-www-form-urlencoded").status, 415);
  EXPECT_EQ(post_raw("/settings/theme", "theme=dark", "text/plain").status, 415);
  // The charset parameter must not hide the JSON media type.
  EXPECT_EQ(post_raw("/settings/theme", R"({"theme":"dark"})", "application/json; charset=utf-8").status, 200);
  // A bodiless POST is fine.
  EXPECT_EQ(post_raw("/onboarding/complete", "", "text/plain").status, 200);
}

TEST_F(PipelineTest, DrillBundleMarkingFollowsMethodStatusAndPath) {
  std::atomic<int> marks{0};
  start([](Router& r) {
    r.post("/sizing-configs/resolve", "resolve", [](Request&) -> Reply { return Json::object(); });
    r.put("/sizing-configs/{id}", "put", [](Request&) -> Reply { throw NotFound("no such config"); });
    r.get("/sizing-configs", "list", [](Request&) -> Reply { return Json::array(); });
    r.post("/other", "other", [](Request&) -> Reply { return Json::object(); });
  });
  // The hook is set on the running app, and the counter shows which requests reach it. Only the
  // first POST below does: the PUT answers 404, the list is a GET and the other POST has an
  // unrelated path, so the count stays 1.
  app().drill_bundle_mark_dirty = [&] { marks++; };
  EXPECT_EQ(post("/sizing-configs/resolve", Json::object()).status, 200);
  EXPECT_EQ(marks.load(), 1);
  EXPECT_EQ(wrap(client_->Put("/sizing-configs/9", "{}", "application/json")).status, 404);
  EXPECT_EQ(get("/sizing-configs").status, 200);
  EXPECT_EQ(post("/other", Json::object()).status, 200);
  EXPECT_EQ(marks.load(), 1);

  // Here the rule is called directly, without a request. 204 counts as success; PATCH, GET and a
  // 400 do not mark. /trainer/drillsx does, which shows that the path is matched by prefix and not
  // by whole segment.
  struct Case {
    const char* method;
    const char* path;
    int status;
    bool marks;
  } cases[] = {{"POST", "/trainer/drills/1", 200, true},   {"DELETE", "/trainer/routines/2", 204, true},
               {"PUT", "/sizing-configs/3", 200, true},     {"PATCH", "/trainer/drills/1", 200, false},
               {"GET", "/trainer/drills", 200, false},      {"POST", "/trainer/drills", 400, false},
               {"POST", "/trainer/drillsx", 200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(marks_drill_bundle(c.method, c.path, c.status), c.marks);
  }
}

TEST_F(PipelineTest, MemoServesIdenticalRequestsUntilTheDatabaseChanges) {
  std::atomic<int> runs{0};
  start([&](Router& r) {
    // Each run of the handler returns the next number, so a repeated number means the answer came
    // from the memo.
    r.get("/memo", "memo", [&](Request&) -> Reply { return Json{{"run", ++runs}}; }, {.memo = true});
    r.post("/write", "write", [](Request& q) -> Reply {
      q.db_state->db->execute("INSERT INTO tags (name) VALUES ('t')");
      return Json::object();
    });
  });
  EXPECT_EQ(get("/memo?a=1&b=2").body["run"], 1);
  EXPECT_EQ(get("/memo?a=1&b=2").body["run"], 1);
  EXPECT_EQ(get("/memo?b=2&a=1").body["run"], 2);  // another order is another key
  // The insert makes stored answers stale: the query that gave 1 before has to run again and gives
  // 3.
  post("/write", Json::object());
  EXPECT_EQ(get("/memo?a=1&b=2").body["run"], 3);

  // A 49th distinct request evicts the least recently used entry.
  app().memo.clear();
  // The counter restarts with the emptied memo. 48 distinct queries fill it, and asking for 0
  // again is a hit. Query 48 then pushes out 1, so 0 still costs no run (49) while 1 needs a new
  // one (50). With eviction by age of insertion, 0 would have gone instead.
  runs = 0;
  for (int i = 0; i < 48; ++i) get("/memo?i=" + std::to_string(i));
  EXPECT_EQ(runs.load(), 48);
  get("/memo?i=0");  // refresh entry 0; entry 1 is now the oldest
  EXPECT_EQ(runs.load(), 48);
  get("/memo?i=48");
  EXPECT_EQ(app().memo.size(), 48u);
  get("/memo?i=0");
  EXPECT_EQ(runs.load(), 49);
  get("/memo?i=1");
  EXPECT_EQ(runs.load(), 50);
}

TEST_F(PipelineTest, MemoStoresOnlySuccessfulAnswers) {
  std::atomic<int> runs{0};
  start([&](Router& r) {
    r.get("/flaky", "flaky", [&](Request&) -> Reply {
      // Counts before throwing, so two requests give 2 only if the 409 was not stored.
      ++runs;
      throw Conflict("not yet");
    }, {.memo = true});
  });
  EXPECT_EQ(get("/flaky").status, 409);
  EXPECT_EQ(get("/flaky").status, 409);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(PipelineTest, ConcurrentLongRequestsDoNotStarveHealth) {
  start([](Router& r) {
    r.get("/slow", "slow", [](Request&) -> Reply {
      // Twelve requests are held for 800 ms each. /health is sent about 100 ms in, so if it had to
      // wait for one of them, it would take roughly 700 ms, the limit checked below.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      return Json::object();
    });
  });
  std::vector<std::thread> slow;
  for (int i = 0; i < 12; ++i) {
    slow.emplace_back([this] {
      // Each thread has its own client, so the requests overlap instead of sharing one connection.
      httplib::Client c("127.0.0.1", service_->port());
      c.Get("/slow");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/health").status, 200);
  auto waited = std::chrono::steady_clock::now() - t0;
  for (auto& t : slow) t.join();
  EXPECT_LT(waited, std::chrono::milliseconds(700));
}

}  // namespace
}  // namespace th::api
