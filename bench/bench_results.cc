// Timings of the Results screen on a database of generated hands, through a
// real service on a free 127.0.0.1 port: /results/sessions and /results/graph
// cold (the first request after start-up, and every later request the memo
// has not seen) and memoised, and the replayer (/hands/{id}) of hands with
// shown cards, equities included.
//
// The database is built once from PokerStars-style text written by hhgen and
// stored through the real import job (parsing, derivations, node facts), then
// kept under $TH_BENCH_DB_DIR (default: the temporary folder) keyed by
// kDatabaseVersion and the hand count, so later runs start at once. Usage:
// bench_results [hands] (default 300,000; also TH_BENCH_HANDS).
// Prints one line per figure; exit status 1 when a target is missed (cold
// sessions and graph median < 150 ms, memoised repeats median < 2 ms,
// replayer median < 5 ms).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "../tools/hhgen/hhgen.cc"  // NOLINT: the generator is not a library of the tree
#include "api/import_job.h"
#include "api/service.h"
#include "common/uuid.h"
#include "db/connection.h"

namespace {

namespace fs = std::filesystem;
using namespace th;
using Clock = std::chrono::steady_clock;

// Raise when the generator options or the import change what is stored.
constexpr int kDatabaseVersion = 2;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// CPU time of the whole process (the service runs in it) in milliseconds.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double max_of(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Generates `hands` hands into a scratch folder and imports them into `path`.
void build_database(const fs::path& path, long hands) {
  const fs::path scratch = path.parent_path() / ("source-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  auto t0 = Clock::now();
  hhgen::Options opt;
  opt.hands = hands;
  opt.players = 400;
  opt.seed = 20250801;
  opt.hands_per_file = 200;  // a table session of about four hours
  hhgen::generate_to_dir(opt, scratch.string());
  std::printf("generated %ld hands in %.1f s\n", hands, ms_since(t0) / 1000);

  const fs::path part = path.string() + ".part";
  fs::remove(part);
  t0 = Clock::now();
  api::ImportProgress job(uuid4());
  api::run_import_job(job, part.string(), scratch, fs::path(), std::nullopt);
  Json rec = job.to_json();
  fs::remove_all(scratch);
  if (rec["status"] != "done") {
    std::fprintf(stderr, "import failed: %s\n", rec.dump().c_str());
    std::exit(2);
  }
  std::printf("imported %lld hands (%lld parse errors) in %.1f s\n",
              static_cast<long long>(rec["imported"].get<int64_t>()),
              static_cast<long long>(rec["parse_errors"].get<int64_t>()), ms_since(t0) / 1000);
  fs::rename(part, path);
}

// A service on the database, started and ready (preflop cache warmed, so its
// start-up walk does not run beside the measured requests).
class Running {
 public:
  Running(const fs::path& db, const fs::path& data) {
    api::Config c;
    c.data_dir = data;
    c.db_path = db.string();
    c.archive_dir = data / "archive";
    c.config_path = data / "app_config.json";
    c.app_root = data;
    service_ = std::make_unique<api::Service>(std::move(c));
    if (!service_->bind(0)) {
      std::fprintf(stderr, "cannot bind a port\n");
      std::exit(2);
    }
    service_->serve_in_background();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
    client_->set_read_timeout(120, 0);
    for (int i = 0; i < 600; ++i) {
      auto r = client_->Get("/spots/preflop/cache");
      if (r && r->status == 200) {
        Json j = Json::parse(r->body, nullptr, false);
        if (!j.is_discarded() && j["ready"] == true && j["building"] == false) return;
      }
      ::usleep(100'000);
    }
    std::fprintf(stderr, "the preflop cache never became ready\n");
  }

  // Wall time of one GET in milliseconds; exits on a non-200 answer. The
  // process CPU time it took (every thread: the route's, its readers', the
  // client's) is added to `cpu` when given: a figure the machine's load
  // barely changes.
  double time_get(const std::string& path, std::string* body = nullptr,
                  std::vector<double>* cpu = nullptr) {
    double c0 = process_cpu_ms();
    auto t0 = Clock::now();
    auto r = client_->Get(path);
    double ms = ms_since(t0);
    if (cpu) cpu->push_back(process_cpu_ms() - c0);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s failed: %s\n", path.c_str(),
                   r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
      std::exit(2);
    }
    if (body) *body = r->body;
    return ms;
  }

 private:
  std::unique_ptr<api::Service> service_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

int main(int argc, char** argv) {
  long hands = 300000;
  if (const char* env = std::getenv("TH_BENCH_HANDS")) hands = std::atol(env);
  if (argc > 1) hands = std::atol(argv[1]);
  fs::path root = fs::temp_directory_path();
  if (const char* env = std::getenv("TH_BENCH_DB_DIR")) root = env;
  const fs::path cache_dir = root / "th_bench_results";
  fs::create_directories(cache_dir);
  const fs::path db = cache_dir / ("hands-v" + std::to_string(kDatabaseVersion) + "-" +
                                   std::to_string(hands) + ".db");
  const fs::path data = cache_dir / ("service-" + std::to_string(::getpid()));
  fs::create_directories(data);
  ::setenv("TARNHOLLOW_LOG_DIR", (data / "logs").c_str(), 1);
  if (!fs::exists(db)) build_database(db, hands);
  {
    auto conn = db::connect(db.string());
    auto row = conn->execute("SELECT COUNT(*), COUNT(hero_net_result) FROM hands").fetchone();
    std::printf("database: %s, %lld hands, %lld with a result\n", db.c_str(),
                static_cast<long long>((*row)[0].as_int()),
                static_cast<long long>((*row)[1].as_int()));
  }

  const char* sessions = "/results/sessions";
  const char* graph = "/results/graph";
  std::vector<double> first_sessions, first_graph, miss_sessions, miss_graph, hit_sessions,
      hit_graph, replay, cpu_sessions, cpu_graph, cpu_replay;
  std::string body;
  size_t session_count = 0, point_count = 0;
  for (int run = 0; run < 3; ++run) {
    Running svc(db, data);
    // Alternate which route meets the fresh connection first.
    if (run % 2 == 0) {
      first_sessions.push_back(svc.time_get(sessions, &body));
      first_graph.push_back(svc.time_get(graph));
    } else {
      first_graph.push_back(svc.time_get(graph));
      first_sessions.push_back(svc.time_get(sessions, &body));
    }
    session_count = Json::parse(body).size();
    if (run > 0) continue;
    point_count = Json::parse([&] {
                    svc.time_get(graph, &body);
                    return body;
                  }())
                      .size();
    // Requests the memo has not seen: the same work on warm connections.
    for (int i = 0; i < 10; ++i) {
      miss_sessions.push_back(svc.time_get(
          std::string(sessions) + "?gap_minutes=30" + (i ? "." + std::string(i, '0') : ""),
          nullptr, &cpu_sessions));
      miss_graph.push_back(svc.time_get(
          std::string(graph) + "?max_points=" + std::to_string(2000 + i), nullptr, &cpu_graph));
    }
    for (int i = 0; i < 50; ++i) {
      hit_sessions.push_back(svc.time_get(sessions));
      hit_graph.push_back(svc.time_get(graph));
    }
    // The replayer on hands where cards were shown down.
    std::vector<int64_t> ids;
    {
      auto conn = db::connect(db.string());
      for (const auto& row : conn->execute(
               "SELECT id FROM hands WHERE hero_saw_showdown = 1 ORDER BY id LIMIT 40")) {
        ids.push_back(row[0].as_int());
      }
    }
    for (int64_t id : ids) {
      replay.push_back(svc.time_get("/hands/" + std::to_string(id), nullptr, &cpu_replay));
    }
  }

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("sessions: %zu; graph points: %zu; load average %.2f\n", session_count, point_count,
              load[0]);
  auto line = [](const char* name, const std::vector<double>& v) {
    std::printf("%-28s median %8.2f ms  max %8.2f ms  (n=%zu)\n", name, median(v), max_of(v),
                v.size());
  };
  line("sessions first after start", first_sessions);
  line("graph first after start", first_graph);
  line("sessions memo miss", miss_sessions);
  line("graph memo miss", miss_graph);
  line("sessions memoised", hit_sessions);
  line("graph memoised", hit_graph);
  line("replayer (shown hands)", replay);
  line("sessions miss, CPU time", cpu_sessions);
  line("graph miss, CPU time", cpu_graph);
  line("replayer, CPU time", cpu_replay);

  std::vector<double> cold_sessions = first_sessions, cold_graph = first_graph;
  cold_sessions.insert(cold_sessions.end(), miss_sessions.begin(), miss_sessions.end());
  cold_graph.insert(cold_graph.end(), miss_graph.begin(), miss_graph.end());
  bool ok = median(cold_sessions) < 150 && median(cold_graph) < 150 &&
            median(hit_sessions) < 2 && median(hit_graph) < 2 && median(replay) < 5;
  std::printf("%s\n", ok ? "targets met" : "a target was missed");
  std::error_code ec;
  fs::remove_all(data, ec);
  return ok ? 0 : 1;
}
