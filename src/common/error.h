// The error family every module raises on purpose.
//
// `Error` carries a kind name (the name shown to clients in 500 bodies, e.g.
// "ValueError") and a message. `ApiError` adds an HTTP status and a `detail`
// value (a string, or the list of a 422 answer); the HTTP layer turns it into
// {"detail": ...}. Anything else that escapes a route becomes a 500 whose
// detail is "<kind>: <message>" (see describe_exception).
//
// Thread-safe: plain value types.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace th {

class Error : public std::runtime_error {
 public:
  Error(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// An argument or value refused by a check ("ValueError").
class ValueError : public Error {
 public:
  explicit ValueError(const std::string& message) : Error("ValueError", message) {}
};

// A missing key. The message is the key quoted, as in "KeyError: 'x'".
class KeyError : public Error {
 public:
  explicit KeyError(const std::string& key);
};

// A value of the wrong type ("TypeError").
class TypeError : public Error {
 public:
  explicit TypeError(const std::string& message) : Error("TypeError", message) {}
};

// A deadline passed ("TimeoutError").
class TimeoutError : public Error {
 public:
  explicit TimeoutError(const std::string& message) : Error("TimeoutError", message) {}
};

// A file-system failure; kind is "FileNotFoundError", "PermissionError" or "OSError".
class OSError : public Error {
 public:
  OSError(std::string kind, const std::string& message) : Error(std::move(kind), message) {}
  // Builds the right kind from an errno value; message is "[Errno N] text: 'path'".
  static OSError from_errno(int err, const std::string& path);
};

// A refusal with an HTTP status and a `detail` body. Subclasses name the usual
// statuses; a documented status and message always win over them.
class ApiError : public Error {
 public:
  ApiError(int status, const std::string& detail)
      : Error("HTTPException", detail), status_(status), detail_(detail) {}
  ApiError(int status, nlohmann::ordered_json detail, const std::string& summary)
      : Error("HTTPException", summary), status_(status), detail_(std::move(detail)) {}
  int status() const noexcept { return status_; }
  const nlohmann::ordered_json& detail() const noexcept { return detail_; }

 private:
  int status_;
  nlohmann::ordered_json detail_;
};

class BadRequest : public ApiError {
 public:
  explicit BadRequest(const std::string& detail) : ApiError(400, detail) {}
};
class Forbidden : public ApiError {
 public:
  explicit Forbidden(const std::string& detail) : ApiError(403, detail) {}
};
class NotFound : public ApiError {
 public:
  explicit NotFound(const std::string& detail) : ApiError(404, detail) {}
};
class Conflict : public ApiError {
 public:
  explicit Conflict(const std::string& detail) : ApiError(409, detail) {}
};
class Unavailable : public ApiError {
 public:
  explicit Unavailable(const std::string& detail) : ApiError(503, detail) {}
};

// The kind name and message of any exception, as clients see them:
// our own errors give their kind; std::invalid_argument/domain_error give
// "ValueError"; std::out_of_range "KeyError"; nlohmann parse errors
// "JSONDecodeError", type errors "TypeError"; filesystem errors map by errno;
// anything else "RuntimeError".
std::pair<std::string, std::string> describe_exception(const std::exception& e);

// "<kind>: <message>" for the exception currently being handled (call only
// inside a catch block). Unknown non-std exceptions give "RuntimeError: unknown error".
std::string describe_current_exception();

}  // namespace th
