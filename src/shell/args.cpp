/*
 * Reads one typed argument out of an IPC call's body for a named command and turns each failure
 * into a text for the page. arg_value checks that the body is JSON and not bytes, that it is an
 * object, and that it holds the key. read_string and read_bool then check the value's type and
 * wrap any reason in invalid_args, using describe_value to show what arrived instead.
 */
#include "shell/args.hpp"

namespace vesk::shell {

using nlohmann::json;

std::string invalid_args(const std::string& cmd, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

// A non-object body, such as an array or null, gives the same missing-key text as an object that
// lacks the key.
Result<json> arg_value(const std::string& cmd, const Body& body, const std::string& key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
    return err("command " + cmd + " expected a value for key " + key +
               " but the IPC call used a bytes payload");
  }
  const json& value = std::get<json>(body);
  if (!value.is_object()) return err("command " + cmd + " missing required key " + key);
  const auto it = value.find(key);
  if (it == value.end()) return err("command " + cmd + " missing required key " + key);
  return *it;
}

std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number `" + value.dump() + "`";
    case json::value_t::string:
      // The string is dumped as JSON, so it shows quoted and escaped, e.g. string "true"; replace
      // substitutes invalid UTF-8 instead of throwing.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

Result<std::string> read_string(const std::string& cmd, const Body& body, const std::string& key) {
  auto value = arg_value(cmd, body, key);
  // The reason from arg_value is nested, e.g. invalid args `path` for command `open`: command open
  // missing required key path.
  if (!value) return err(invalid_args(cmd, key, value.error()));
  if (!value->is_string()) {
    return err(invalid_args(cmd, key, "invalid type: " + describe_value(*value) + ", expected a string"));
  }
  return value->get<std::string>();
}

Result<bool> read_bool(const std::string& cmd, const Body& body, const std::string& key) {
  auto value = arg_value(cmd, body, key);
  if (!value) return err(invalid_args(cmd, key, value.error()));
  if (!value->is_boolean()) {
    return err(invalid_args(cmd, key, "invalid type: " + describe_value(*value) + ", expected a boolean"));
  }
  return value->get<bool>();
}

}  // namespace vesk::shell
