// Reading fields of DevTools protocol messages without throwing: a field that is missing or of
// another type than asked gives nothing, and the caller skips the message.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vesk::shell {

// The member `key` of `object`, or null when `object` is no object or lacks it.
inline const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  if (f == nullptr || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

inline std::optional<long> int_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  if (f == nullptr || !f->is_number_integer()) return std::nullopt;
  return f->get<long>();
}

inline std::optional<double> number_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  if (f == nullptr || !f->is_number()) return std::nullopt;
  return f->get<double>();
}

inline std::optional<bool> bool_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  if (f == nullptr || !f->is_boolean()) return std::nullopt;
  return f->get<bool>();
}

// The member `key` when it is an object (an array, below), else null.
inline const nlohmann::json* object_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  return f != nullptr && f->is_object() ? f : nullptr;
}

inline const nlohmann::json* array_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  return f != nullptr && f->is_array() ? f : nullptr;
}

}  // namespace vesk::shell
