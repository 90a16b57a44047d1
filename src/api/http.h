// The request/response types every route module uses, and the typed input
// reader that turns a request that does not fit into one 422 answer naming
// every offending field.
//
// A route handler is `Reply handler(Request&)`. It reads its inputs through
// `Inputs`, calls `done()` once they are all read, and returns a Reply
// (a th::Json converts to a 200 reply). Expected refusals are thrown as
// th::ApiError; anything else becomes a 500 in the pipeline.
//
// Not thread-safe per object: one Request per thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace httplib {
struct Request;
}

namespace th::api {

class AppState;
struct DbState;

// An answer: status, JSON body (or raw text with its content type), headers.
struct Reply {
  int status = 200;
  Json body;
  std::optional<std::string> raw;  // when set, sent as-is with content_type
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  Reply() = default;
  Reply(Json b) : body(std::move(b)) {}  // NOLINT: implicit on purpose
  Reply(int s, Json b) : status(s), body(std::move(b)) {}
};

// One incoming request as a route sees it.
struct Request {
  const httplib::Request& raw;
  AppState& app;
  std::string method;
  std::string path;
  std::string raw_query;  // the query string exactly as sent (without '?')
  std::map<std::string, std::string> path_params;
  // The database bundle this request works on: one snapshot for its lifetime.
  std::shared_ptr<DbState> db_state;

  // A path parameter declared as {name:int} (already validated) or {name}.
  int64_t path_int(const std::string& name) const;
  const std::string& path_str(const std::string& name) const;
};

// Collects typed inputs of one request. Getters return the value, or nullopt
// when the input is absent or invalid (an invalid or missing required input
// is recorded). done() throws a 422 ApiError whose detail is the list of
// {type, loc, msg, input} items when anything was recorded.
class Inputs {
 public:
  explicit Inputs(const Request& req);

  // Query parameters (last value wins when repeated).
  std::optional<std::string> query_str(const std::string& name, bool required = false);
  std::optional<int64_t> query_int(const std::string& name, bool required = false);
  std::optional<double> query_real(const std::string& name, bool required = false);
  std::optional<bool> query_bool(const std::string& name, bool required = false);
  // Every value of a repeated query parameter.
  std::vector<std::string> query_list(const std::string& name);

  // JSON body fields. The body must be an object when any field is read.
  std::optional<std::string> body_str(const std::string& name, bool required = false);
  std::optional<int64_t> body_int(const std::string& name, bool required = false);
  std::optional<double> body_real(const std::string& name, bool required = false);
  std::optional<bool> body_bool(const std::string& name, bool required = false);
  std::optional<Json> body_object(const std::string& name, bool required = false);
  std::optional<Json> body_list(const std::string& name, bool required = false);
  // Any JSON value, including null; nullopt only when absent.
  std::optional<Json> body_any(const std::string& name, bool required = false);
  // True when the body has the key (even with null).
  bool body_has(const std::string& name);
  // The whole body (parsed); null when empty.
  const Json& body();

  void add_error(const std::string& type, Json loc, const std::string& msg, Json input);
  void done();

 private:
  const Json* body_field(const std::string& name, bool required);
  const Request& req_;
  bool body_parsed_ = false;
  bool body_ok_ = true;
  Json body_;
  Json errors_ = Json::array();
};

// Value conversions shared with path parameters: return nullopt when the
// value does not fit, setting `type`/`msg` of the 422 item.
std::optional<int64_t> parse_int_text(const std::string& text);
std::optional<bool> parse_bool_text(const std::string& text);

}  // namespace th::api
