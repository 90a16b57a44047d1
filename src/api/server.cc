#include "api/server.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <httplib.h>
#include <sys/socket.h>

#include "api/logging.h"
#include "common/canonical_json.h"
#include "common/text.h"

namespace th::api {

namespace {

const char* kDrillBundlePaths[] = {"/trainer/drills", "/trainer/routines", "/sizing-configs"};

// Whole milliseconds, rounded half to even as the duration header shows them.
std::string whole_ms(double ms) {
  char buf[32];
  // With the usual rounding mode 2.5 is shown as 2 and 3.5 as 4.
  std::snprintf(buf, sizeof buf, "%.0f", ms);
  return buf;
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(compact_json(body), "application/json");
}

// Taken from the target because httplib's path no longer holds the query. The text stays
// undecoded; without a question mark it is empty.
std::string raw_query_of(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Drops parameters and case: "Application/JSON; charset=utf-8" passes, and so does
// "application/problem+json", while an empty type or "text/json" does not. The size test keeps the
// offset of the suffix comparison from wrapping below zero.
bool is_json_content_type(const std::string& ct) {
  std::string t = to_lower_ascii(ct.substr(0, ct.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t == "application/json" || (t.rfind("application/", 0) == 0 && t.size() > 5 &&
                                      t.compare(t.size() - 5, 5, "+json") == 0);
}

}  // namespace

// Matches by prefix, so "/trainer/drills/5" counts as well as "/trainer/drills". Replies of 400
// and above do not mark the bundle.
bool marks_drill_bundle(const std::string& method, const std::string& path, int status) {
  if (status >= 400) return false;
  if (method != "POST" && method != "PUT" && method != "DELETE") return false;
  for (const char* p : kDrillBundlePaths) {
    if (path.rfind(p, 0) == 0) return true;
  }
  return false;
}

// The port is part of the comparison: on port 8000 "localhost:8000" passes, but "localhost" and
// "localhost:8001" do not. A page under another name that resolves to loopback still sends that
// name and is refused.
bool host_allowed(const std::string& host, int port) {
  std::string h = to_lower_ascii(host);
  std::string suffix = ":" + std::to_string(port);
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix || h == "[::1]" + suffix;
}

bool origin_allowed(const std::string& origin_in, const Config& config) {
  const std::string origin = to_lower_ascii(origin_in);
  if (origin == "null") return true;
  // Trailing slashes are dropped from the request's origin only, so configured origins have to be
  // written without one.
  std::string bare = origin;
  while (!bare.empty() && bare.back() == '/') bare.pop_back();
  for (const auto& allowed : config.allowed_origins) {
    if (to_lower_ascii(allowed) == bare) return true;
  }
  size_t sep = origin.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  std::string scheme = origin.substr(0, sep);
  if (scheme != "http" && scheme != "https") return true;  // the shell's own scheme, file://
  std::string rest = origin.substr(sep + 3);
  if (rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) return false;
  std::string host = rest;
  // An IPv6 host contains colons, so its port is split off after the bracket: "[::1]:3000" becomes
  // "[::1]".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  // The leading dot matters: "app.localhost" passes and "notlocalhost" does not. The size test
  // also rules out ".localhost" with nothing before it.
  const std::string tail = ".localhost";
  return host.size() > tail.size() && host.compare(host.size() - tail.size(), tail.size(), tail) == 0;
}

HttpServer::HttpServer(AppState& app, Router router)
    : app_(app), router_(std::move(router)), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(HTTP_WORKERS); };
  // Address reuse only: a second backend must not share a port that one holds.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_tcp_nodelay(true);
  // An idle kept-alive connection holds a worker thread, so the wait for its next request is kept
  // short.
  server_->set_keep_alive_timeout(2);
  server_->set_keep_alive_max_count(10000);
  // Captures this, so the object must stay in place while the server runs. The catch-all patterns
  // leave the choice between 404 and 405 to the router.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Last line of defence: never let a failure text reach a header.
  server_->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    Json body;
    body["detail"] = "RuntimeError: internal error";
    body["path"] = req.path;
    send_json(res, 500, body);
    res.set_header("Access-Control-Allow-Origin", "*");
  });
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(int port) {
  // Port 0 asks the system for a free port, and the one it chose is stored for the Host check.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    return port_ > 0;
  }
  if (!server_->bind_to_port("127.0.0.1", port)) return false;
  port_ = port;
  return true;
}

void HttpServer::serve() { server_->listen_after_bind(); }

// Makes a blocked serve() return. The destructor calls it too.
void HttpServer::stop() {
  if (server_) server_->stop();
}

void HttpServer::handle(const httplib::Request& req, httplib::Response& res) {
  try {
    pipeline(req, res);
  } catch (...) {
    std::string detail = describe_current_exception();
    get_logger("tarnhollow.api")->error("Unhandled exception on {} {}\n{}", req.method, req.path, detail);
    Json body;
    body["detail"] = detail;
    body["path"] = req.path;
    // Drops whatever pipeline() had already set, which is why the CORS header is added again
    // afterwards; without it a page on another origin could not read the error.
    res.headers.clear();
    send_json(res, 500, body);
    res.set_header("Access-Control-Allow-Origin", "*");
  }
}

void HttpServer::pipeline(const httplib::Request& req, httplib::Response& res) {
  const std::string& method = req.method;
  const std::string& path = req.path;

  // Loopback guard: only this listener's own names, only trusted origins.
  if (!host_allowed(req.get_header_value("Host"), port_)) {
    send_json(res, 403, Json{{"detail", "Host not allowed"}});
    return;
  }
  // Clients that send no Origin, such as command-line tools, skip this check. Both 403 replies go
  // out before any CORS header is set.
  bool has_origin = req.has_header("Origin");
  if (has_origin && !origin_allowed(req.get_header_value("Origin"), app_.config)) {
    send_json(res, 403, Json{{"detail", "Origin not allowed"}});
    return;
  }

  // CORS.
  if (method == "OPTIONS" && has_origin && req.has_header("Access-Control-Request-Method")) {
    res.status = 200;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    res.set_header("Access-Control-Max-Age", "600");
    if (req.has_header("Access-Control-Request-Headers")) {
      res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
    }
    res.set_content("OK", "text/plain; charset=utf-8");
    return;
  }
  if (has_origin) res.set_header("Access-Control-Allow-Origin", "*");

  // An empty body needs no content type, so a bare POST to a reset route works. Browsers send form
  // and plain-text bodies across origins without a preflight; requiring JSON rules those out.
  if ((method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") && !req.body.empty() &&
      !is_json_content_type(req.get_header_value("Content-Type"))) {
    send_json(res, 415, Json{{"detail", "Request bodies must be JSON (Content-Type: application/json)"}});
    return;
  }

  // The request's database session: one pooled connection for the request.
  std::shared_ptr<DbState> state = app_.db_state();
  std::optional<db::RequestScope> scope;
  if (state && state->db && !state->db->closed()) scope.emplace(*state->db);

  bool timed = path != "/health";
  auto t0 = std::chrono::steady_clock::now();
  Reply reply = run_route(req, method, path, state);
  // Reached only when run_route() returned, which includes its error replies. After an exception
  // the scope is just destroyed.
  if (scope) scope->finish();

  if (marks_drill_bundle(method, path, reply.status) && app_.drill_bundle_mark_dirty) {
    app_.drill_bundle_mark_dirty();
  }

  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.raw) {
    res.set_content(*reply.raw, reply.content_type);
  } else {
    res.set_content(compact_json(reply.body), "application/json");
  }

  if (timed) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::string shown = whole_ms(ms);
    res.set_header("X-Duration-Ms", shown);
    auto log = get_logger("tarnhollow.api");
    if (ms > SLOW_REQUEST_MS) {
      log->warn("SLOW {} {} -> {} in {} ms", method, path, reply.status, shown);
    } else {
      log->info("{} {} -> {} in {} ms", method, path, reply.status, shown);
    }
  }
}

Reply HttpServer::run_route(const httplib::Request& req, const std::string& method, const std::string& path,
                            const std::shared_ptr<DbState>& state) {
  RouteMatch m = router_.match(method, path);
  if (m.status == 404) return Reply(404, Json{{"detail", "Not Found"}});
  if (m.status == 405) return Reply(405, Json{{"detail", "Method Not Allowed"}});
  if (!m.invalid_params.empty()) return Reply(422, Json{{"detail", m.invalid_params}});

  Request r{req, app_, method, path, raw_query_of(req), m.params, state};
  // The route is dereferenced only after the 404 and 405 cases have returned.
  const Route& route = *m.route;
  try {
    if (!route.options.memo) return route.handler(r);
    // The signature is taken before the handler runs. If the file changes meanwhile, the reply is
    // stored under the old signature and does not match the new one. Without a signature the memo
    // is bypassed.
    auto sig = db_file_signature(state ? state->path : std::string());
    if (!sig) return route.handler(r);
    // The query is used as sent, so "a=1&b=2" and "b=2&a=1" are separate entries.
    ResponseMemo::Key key{route.name, path, r.raw_query};
    if (auto hit = app_.memo.get(key, *sig)) return *hit;
    Reply reply = route.handler(r);
    if (reply.status >= 200 && reply.status < 300) app_.memo.put(key, *sig, reply);
    return reply;
  } catch (const ApiError& e) {
    // Only ApiError is answered here; other exceptions rise to handle() and become a 500.
    return Reply(e.status(), Json{{"detail", e.detail()}});
  }
}

}  // namespace th::api
