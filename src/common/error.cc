/*
 * Gives failures of different origins one form, a Python-style kind name and a message. from_errno
 * does this when an error is raised, describe_exception when one is caught, and
 * describe_current_exception joins the two parts into a line of text.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text.h"

namespace th {

KeyError::KeyError(const std::string& key) : Error("KeyError", py_quote(key)) {}

OSError OSError::from_errno(int err, const std::string& path) {
  // Stays in place for errno values not matched below.
  std::string kind = "OSError";
  if (err == ENOENT) kind = "FileNotFoundError";
  if (err == EACCES || err == EPERM) kind = "PermissionError";
  std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
  if (!path.empty()) msg += ": " + py_quote(path);
  return OSError(kind, msg);
}

std::pair<std::string, std::string> describe_exception(const std::exception& e) {
  // Errors of this family already carry their kind, so they are answered before the tests on
  // library types.
  if (const auto* own = dynamic_cast<const Error*>(&e)) return {own->kind(), own->what()};
  if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    int err = fs->code().value();
    std::string kind = "OSError";
    // Comparing with std::errc uses the error code's own category, not just its raw number.
    if (fs->code() == std::errc::no_such_file_or_directory) kind = "FileNotFoundError";
    if (fs->code() == std::errc::permission_denied || fs->code() == std::errc::operation_not_permitted)
      kind = "PermissionError";
    std::string msg = "[Errno " + std::to_string(err) + "] " + fs->code().message();
    if (!fs->path1().empty()) msg += ": " + py_quote(fs->path1().string());
    return {kind, msg};
  }
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) return {"JSONDecodeError", e.what()};
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return {"TypeError", e.what()};
  // This type does not derive from std::out_of_range, so both tests are needed.
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&e)) return {"KeyError", e.what()};
  if (dynamic_cast<const std::out_of_range*>(&e)) return {"KeyError", e.what()};
  if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e))
    return {"ValueError", e.what()};
  return {"RuntimeError", e.what()};
}

std::string describe_current_exception() {
  try {
    // Rethrows the exception being handled to recover its type; with none active, this ends the
    // program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    auto [kind, msg] = describe_exception(e);
    return kind + ": " + msg;
  } catch (...) {
    return "RuntimeError: unknown error";
  }
}

}  // namespace th
