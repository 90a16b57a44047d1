// The route table. Route modules register their routes on a Router with a
// path pattern and a handler; patterns use "{name}" for a segment,
// "{name:int}" for an integer segment (422 when it is not one) and
// "{name:path}" for the rest of the path.
//
// Example (see routes_core.cc):
//   void register_core_routes(Router& r) {
//     r.get("/health", "health", [](Request&) -> Reply {
//       return Json{{"status", "ok"}, {"service", "tarnhollow"}};
//     });
//     r.get("/results/overall", "results_overall", handler, {.memo = true});
//   }
//
// Thread-safe once built: lookups are read-only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/http.h"

namespace th::api {

using Handler = std::function<Reply(Request&)>;

struct RouteOptions {
  // Serve the last answer for an identical request until the database changes.
  bool memo = false;
};

struct Route {
  std::string method;
  std::string pattern;
  std::string name;
  Handler handler;
  RouteOptions options;
  std::vector<std::string> segments;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  int status = 200;            // 404 or 405 when no route applies
  Json invalid_params;         // 422 items for typed path parameters
};

class Router {
 public:
  void add(std::string method, std::string pattern, std::string name, Handler handler,
           RouteOptions options = {});
  void get(std::string p, std::string n, Handler h, RouteOptions o = {}) { add("GET", p, n, h, o); }
  void post(std::string p, std::string n, Handler h, RouteOptions o = {}) { add("POST", p, n, h, o); }
  void put(std::string p, std::string n, Handler h, RouteOptions o = {}) { add("PUT", p, n, h, o); }
  void patch(std::string p, std::string n, Handler h, RouteOptions o = {}) { add("PATCH", p, n, h, o); }
  void del(std::string p, std::string n, Handler h, RouteOptions o = {}) { add("DELETE", p, n, h, o); }

  // The route for (method, path); HEAD matches GET routes.
  RouteMatch match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Every route of the service, in mounting order.
Router build_router();

}  // namespace th::api
