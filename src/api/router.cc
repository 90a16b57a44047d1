/*
 * Holds the route table and finds the route for a request. Patterns are split into segments once,
 * when added; match splits the request path the same way and tries routes in the order they were
 * added, so the first one fitting both path and method wins.
 */
#include "api/router.h"

#include "api/routes.h"
#include "api/routes_players.h"
#include "api/routes_texture.h"

namespace th::api {

namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    // Empty pieces are dropped, so "/a//b/" gives "a" and "b".
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Matches one route's segments; fills params and typed-parameter errors.
bool match_segments(const Route& r, const std::vector<std::string>& segs, const std::string& path,
                    RouteMatch& m) {
  std::map<std::string, std::string> params;
  Json invalid = Json::array();
  size_t i = 0;
  for (; i < r.segments.size(); ++i) {
    const std::string& pat = r.segments[i];
    bool is_param = pat.size() > 2 && pat.front() == '{' && pat.back() == '}';
    if (!is_param) {
      if (i >= segs.size() || segs[i] != pat) return false;
      continue;
    }
    std::string inner = pat.substr(1, pat.size() - 2);
    std::string type;
    if (size_t colon = inner.find(':'); colon != std::string::npos) {
      type = inner.substr(colon + 1);
      inner = inner.substr(0, colon);
    }
    // Takes one or more remaining segments, rejoined with single slashes, and returns at once:
    // pattern segments after it are not looked at, nor is a trailing slash.
    if (type == "path") {
      if (i >= segs.size()) return false;
      std::string rest;
      for (size_t k = i; k < segs.size(); ++k) rest += (k > i ? "/" : "") + segs[k];
      params[inner] = rest;
      m.params = std::move(params);
      m.invalid_params = std::move(invalid);
      return true;
    }
    if (i >= segs.size()) return false;
    params[inner] = segs[i];
    // A bad integer still counts as a match; the error is carried in invalid_params instead of
    // turning the path into a 404.
    if (type == "int" && !parse_int_text(segs[i])) {
      Json item;
      item["type"] = "int_parsing";
      item["loc"] = Json::array({"path", inner});
      item["msg"] = "Input should be a valid integer, unable to parse string as an integer";
      item["input"] = segs[i];
      invalid.push_back(item);
    }
  }
  if (i != segs.size()) return false;
  // A trailing slash names another path.
  if (path.size() > 1 && path.back() == '/') return false;
  m.params = std::move(params);
  m.invalid_params = std::move(invalid);
  return true;
}

}  // namespace

void Router::add(std::string method, std::string pattern, std::string name, Handler handler,
                 RouteOptions options) {
  // The pattern is copied, not moved, because split_path reads it later in the same initializer.
  Route r{std::move(method), pattern, std::move(name), std::move(handler), options, split_path(pattern)};
  routes_.push_back(std::move(r));
}

RouteMatch Router::match(const std::string& method, const std::string& path) const {
  std::vector<std::string> segs = split_path(path);
  RouteMatch result;
  result.status = 404;
  for (const Route& r : routes_) {
    RouteMatch m;
    if (!match_segments(r, segs, path, m)) continue;
    bool method_ok = r.method == method || (method == "HEAD" && r.method == "GET");
    if (!method_ok) {
      // Remembers that the path exists but keeps looking, since a later route may accept this
      // method.
      result.status = 405;
      continue;
    }
    // Points into routes_, so adding a route afterwards can leave it dangling.
    m.route = &r;
    m.status = 200;
    return m;
  }
  return result;
}

Router build_router() {
  Router r;
  // Registration order matters where two patterns fit the same path and method: the earlier one
  // answers.
  register_core_routes(r);
  register_settings_routes(r);
  register_player_routes(r);
  register_texture_bucket_routes(r);
  register_feature_routes(r);
  return r;
}

}  // namespace th::api
