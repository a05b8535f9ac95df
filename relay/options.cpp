/*
 * Turns the relay's command-line words into an Options value or a text for the user, both in one
 * variant. Words are read in flag-value pairs and each value is checked where it is read. Fields
 * keep their Options defaults unless a flag replaces them, and a flag given twice keeps its last
 * value. Checks that involve two flags, or the disk, run once after the whole list is read.
 */
#include "options.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace relay {

// One ICE server entry whose urls list names two STUN servers; usage prints this same value, so
// the help text shows the real default.
nlohmann::json default_ice() {
  return nlohmann::json::array(
      {{{"urls", {"stun:stun.cloudflare.com:3478", "stun:stun.l.google.com:19302"}}}});
}

std::string usage() {
  return "usage: vesk-relay [--listen HOST:PORT] [--web DIR] [--ice JSON|FILE] [--tls-cert FILE --tls-key "
         "FILE] "
         "[--threads N] [--idle-timeout SECONDS]\n"
         "  --ice  the ICE servers that /config.json names for calls: a JSON list, or a file holding one.\n"
         "         Without it: " +
         default_ice().dump() +
         "\n"
         "         '[]' names none: calls then connect only where members reach each other directly.";
}

namespace {

// Splits at the last colon so that the colons of an IPv6 host stay in the host, then drops one
// pair of brackets: "[::1]:8443" gives host "::1" and port 8443. Port 0 is accepted.
std::variant<std::pair<std::string, std::uint16_t>, std::string> parse_listen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::string("--listen wants HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto* end = port_text.data() + port_text.size();
  const auto [ptr, ec] = std::from_chars(port_text.data(), end, port);
  // The number must fill the whole port text ("80x" stops ptr short of end), and values above
  // 65535 are refused before the narrowing cast.
  if (ec != std::errc{} || ptr != end || port > 65535 || port_text.empty()) {
    return std::string("--listen wants a port from 0 to 65535");
  }
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

// The ICE list is a JSON text, or the name of a file holding one.
std::variant<nlohmann::json, std::string> parse_ice(const std::string& text) {
  // With false as the third argument, parse reports failure as a discarded value instead of
  // throwing, so the text can be tried as a file name next.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    std::ifstream file(text);
    if (!file) return std::string("--ice is neither JSON nor a readable file");
    std::stringstream content;
    content << file.rdbuf();
    value = nlohmann::json::parse(content.str(), nullptr, false);
    if (value.is_discarded()) return std::string("--ice file does not hold JSON");
  }
  if (!value.is_array()) return std::string("--ice must be a JSON list of ICE servers");
  return value;
}

}  // namespace

std::variant<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Help comes back through the error alternative, so the caller prints usage and stops,
    // wherever the flag stands in the list.
    if (flag == "--help" || flag == "-h") return usage();
    if (i + 1 >= args.size()) return flag + " needs a value\n" + usage();
    // Every other flag takes the next word as its value, and the index moves past it so that word
    // is never read as a flag.
    const std::string& value = args[++i];
    if (flag == "--listen") {
      auto listen = parse_listen(value);
      if (auto* error = std::get_if<std::string>(&listen)) return *error;
      std::tie(options.host, options.port) = std::get<0>(listen);
    } else if (flag == "--web") {
      options.web = value;
    } else if (flag == "--ice") {
      auto ice = parse_ice(value);
      if (auto* error = std::get_if<std::string>(&ice)) return *error;
      options.ice = std::get<nlohmann::json>(std::move(ice));
    } else if (flag == "--tls-cert") {
      options.tls_cert = value;
    } else if (flag == "--tls-key") {
      options.tls_key = value;
    } else if (flag == "--threads") {
      unsigned n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The count must be the whole text and within range: "0", "300" and "4x" are all refused.
      if (ec != std::errc{} || ptr != value.data() + value.size() || n == 0 || n > 256) {
        return std::string("--threads wants a number from 1 to 256");
      }
      options.threads = n;
    } else if (flag == "--idle-timeout") {
      unsigned n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || ptr != value.data() + value.size() || n == 0 || n > 3600) {
        return std::string("--idle-timeout wants seconds from 1 to 3600");
      }
      options.idle_timeout_seconds = n;
    } else {
      return "unknown option " + flag + "\n" + usage();
    }
  }
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    return std::string("--tls-cert and --tls-key go together");
  }
  std::error_code ec;
  // The error_code overload turns a failing check into false instead of an exception, so a missing
  // or unreadable folder gets this message.
  if (!std::filesystem::is_directory(options.web, ec))
    return "--web " + options.web.string() + " is not a folder";
  return options;
}

}  // namespace relay
