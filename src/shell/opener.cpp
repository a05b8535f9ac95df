/*
 * Checks an address before handing it to the system opener. url_scheme takes out the scheme in
 * lower case. open_url admits only four schemes and refuses control characters, then starts
 * xdg-open detached without waiting for it.
 */
#include "shell/opener.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "shell/spawn.hpp"

namespace vesk::shell {

std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  // A scheme starts with a letter and holds only letters, digits, "+", "-" and "."; "C:\x" gives
  // "c", and "1a:b" gives empty.
  if (std::isalpha(static_cast<unsigned char>(scheme[0])) == 0) return {};
  for (char& c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

Result<void> open_url(std::string_view url) {
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return err("opening this address is not allowed");
  }
  // Any byte below 0x20 or equal to 0x7f refuses the address, so a tab or newline never reaches
  // the opener.
  const bool has_control = std::any_of(
      url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (has_control) return err("opening this address is not allowed");
  // The browser's answer is its own matter: the address has been handed on.
  auto started = spawn_detached({"xdg-open", std::string(url)}, std::chrono::milliseconds(0));
  if (!started) return err(started.error());
  return {};
}

}  // namespace vesk::shell
