// The program's own origin: what it answers the page's requests with (the built-in assets) and what
// its top document is granted before it loads. Rules only; the web view carries them out over the
// protocol, and window_rules decides which requests reach them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "shell/permissions.hpp"

namespace vesk::shell {

inline constexpr std::string_view kLocalHost = "vesk.localhost";
inline constexpr std::string_view kLocalOrigin = "http://vesk.localhost";

// The page's own origin, "http://vesk.localhost", followed by nothing or by "/", "?" or "#".
bool is_local(std::string_view url);
// "scheme://host[:port]" of an absolute URL, or empty.
std::string origin_of(std::string_view url);

struct Response {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to a request of the local origin: the asset its path names (query and fragment left
// out, the page for any path that names none) with its content type, never cached, and a page with
// its content security policy. 404 with an empty body when there is nothing to serve.
Response serve_local(const config::AppContext& context, std::string_view url);

// One permission set for an origin ahead of its load: `name` as the protocol names it, `setting`
// "granted" or "denied".
struct PermissionSetting {
  std::string name;
  std::string setting;
};

using PermissionAnswerFn = std::function<PermissionAnswer(std::string_view url, PermissionKind kind)>;

// What the top document at `url` is granted or refused before it loads: the answer for each kind
// decided ahead (nothing where it is fallback, which keeps chromium's own prompt), and for the own
// page also the local network, so that it reaches relays at any address without chromium's prompt.
std::vector<PermissionSetting> permission_settings(std::string_view url, const PermissionAnswerFn& answer);

}  // namespace vesk::shell
