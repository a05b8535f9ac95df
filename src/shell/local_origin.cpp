/*
 * Serves the program's own origin. is_local decides whether a URL belongs to that origin.
 * serve_local turns such a URL into a response from the context's assets. permission_settings
 * lists what a URL is granted or refused before it loads. origin_of cuts any absolute URL down to
 * its scheme, host and port.
 */
#include "shell/local_origin.hpp"

namespace vesk::shell {

bool is_local(std::string_view url) {
  return url == kLocalOrigin ||
         (url.starts_with(kLocalOrigin) && url.size() > kLocalOrigin.size() &&
          std::string_view("/?#").find(url[kLocalOrigin.size()]) != std::string_view::npos);
}

std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

Response serve_local(const config::AppContext& context, std::string_view url) {
  if (!is_local(url)) return {};
  std::string_view path = url.substr(kLocalOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto found = context.assets.serve(path);
  if (!found) return {};
  Response r{.status = 200,
             .headers = {{"Content-Type", found->content_type},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"}},
             .body = std::move(found->body)};
  if (found->html) r.headers.emplace_back("Content-Security-Policy", context.csp_header(found->key));
  return r;
}

std::vector<PermissionSetting> permission_settings(std::string_view url, const PermissionAnswerFn& answer) {
  std::vector<PermissionSetting> settings;
  for (const PermissionName& p : kDecidableKinds) {
    // Without an answer function every kind is fallback and adds no setting.
    const PermissionAnswer a = answer ? answer(url, p.kind) : PermissionAnswer::fallback;
    if (a == PermissionAnswer::allow) settings.push_back({std::string(p.descriptor), "granted"});
    if (a == PermissionAnswer::deny) settings.push_back({std::string(p.descriptor), "denied"});
  }
  if (is_local(url)) {
    for (const char* name : {"local-network-access", "local-network", "loopback-network"})
      settings.push_back({name, "granted"});
  }
  return settings;
}

}  // namespace vesk::shell
