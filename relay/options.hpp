#pragma once
// Command line of the relay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace relay {

// Two public STUN servers: the same list that pages use when a relay names none.
nlohmann::json default_ice();

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;
  std::filesystem::path web = "web";
  nlohmann::json ice = default_ice();  // the ICE server list handed out in /config.json
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  unsigned threads = 0;                // 0: chosen from the machine
  unsigned idle_timeout_seconds = 60;  // a member that answers no ping for this long is dropped
};

// Gives the options or an error text for the user.
std::variant<Options, std::string> parse_options(const std::vector<std::string>& args);

std::string usage();

}  // namespace relay
