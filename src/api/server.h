// The HTTP server and its request pipeline, from the outside in:
//   1. unhandled failures -> 500 {"detail": "<Kind>: <message>", "path": ...}
//      with Access-Control-Allow-Origin: * (produced outside the CORS layer);
//   2. loopback guard: the Host header must name the loopback listener and an
//      Origin, when sent, must be a loopback web origin, an application
//      scheme, "null" or an origin listed in TARNHOLLOW_ALLOWED_ORIGINS (403);
//   3. CORS: preflights answered here; any allowed origin gets "*";
//      request bodies must be JSON (415);
//   4. the request's database session (one pooled connection per request,
//      committed and returned when the request ends);
//   5. timing (X-Duration-Ms, one log line; not for /health);
//   6. drill-bundle marking after successful writes to drill paths;
//   7. the route (404, 405, 422 for typed path parameters, memo).
//
// Thread-safe: requests are served concurrently on a pool of workers.
#pragma once

#include <memory>
#include <string>

#include "api/app_state.h"
#include "api/router.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace th::api {

inline constexpr int HTTP_WORKERS = 32;
inline constexpr double SLOW_REQUEST_MS = 500.0;

// True when a successful request with this method and path marks the drill bundle.
bool marks_drill_bundle(const std::string& method, const std::string& path, int status);
// True when an Origin header value may use the service.
bool origin_allowed(const std::string& origin, const Config& config);
// True when a Host header value names the loopback listener on `port`.
bool host_allowed(const std::string& host, int port);

class HttpServer {
 public:
  HttpServer(AppState& app, Router router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port). False when the port is taken.
  bool bind(int port);
  int port() const { return port_; }
  // Serves until stop(); blocks.
  void serve();
  void stop();

  // Serves one request through the whole pipeline (exposed for the server's own use).
  void handle(const httplib::Request& req, httplib::Response& res);

 private:
  void pipeline(const httplib::Request& req, httplib::Response& res);
  Reply run_route(const httplib::Request& req, const std::string& method, const std::string& path,
                  const std::shared_ptr<DbState>& state);

  AppState& app_;
  Router router_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace th::api
