// JSON types used across the system.
//
// `Json` keeps keys in insertion order: response bodies and the settings file
// keep their documented key order. std::optional<T> serialises as the value or
// null (absent is never zero). Thread-safe: type definitions only.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace th {
using Json = nlohmann::ordered_json;
}  // namespace th

namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& v) {
    if (j.is_null()) {
      v = std::nullopt;
    } else {
      v = j.template get<T>();
    }
  }
};
}  // namespace nlohmann
