// The shell's argument reader: one key of a call's JSON body, with the texts the page gets on failure.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.hpp"

namespace vesk::shell {

using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// "invalid args `key` for command `cmd`: reason"
std::string invalid_args(const std::string& cmd, const std::string& key, const std::string& reason);

// The raw JSON value under `key`; the reason text when the body is bytes or has no such key.
Result<nlohmann::json> arg_value(const std::string& cmd, const Body& body, const std::string& key);

Result<std::string> read_string(const std::string& cmd, const Body& body, const std::string& key);
Result<bool> read_bool(const std::string& cmd, const Body& body, const std::string& key);

// How a value of the wrong type is described: "number 5", "string \"true\"", "null", "object".
std::string describe_value(const nlohmann::json& value);

}  // namespace vesk::shell
