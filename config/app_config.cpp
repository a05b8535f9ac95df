/*
 * Builds the program's fixed AppContext and answers questions about it. csp_header joins the
 * directives and adds script and page hashes; window finds a window by label; allows checks a URL
 * against the granted command's scope patterns.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "config/injected.hpp"

namespace vesk::config {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "scheme:*" matches any text that starts with "scheme:"; other patterns match exactly.
bool scope_matches(std::string_view pattern, std::string_view url) {
  // Only the URL's prefix is lower-cased, so patterns must be written in lower case: "mailto:*"
  // matches "MAILTO:a", while a pattern without a star must match exactly, case included.
  if (pattern.ends_with('*')) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return url.size() >= prefix.size() && lower(url.substr(0, prefix.size())) == prefix;
  }
  return pattern == url;
}

}  // namespace

std::string AppContext::csp_header(std::string_view page_key) const {
  std::string out;
  for (const CspDirective& d : csp) {
    // Directives are joined with "; ", e.g. "default-src 'self'; script-src 'self' 'sha256-…'".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
    if (d.name == "script-src") {
      for (const std::string& h : script_hashes) out += " '" + h + "'";
    }
    // Page hashes go only into script-src and style-src, and only when page_key has an entry; a
    // key without one adds nothing.
    if (d.name == "script-src" || d.name == "style-src") {
      const auto page = page_hashes.find(std::string(page_key));
      if (page != page_hashes.end()) {
        for (const std::string& h : page->second) out += " '" + h + "'";
      }
    }
  }
  return out;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    // First window with that label wins; nullptr when none has it.
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool AppContext::allows(std::string_view command, std::string_view url) const {
  for (const Grant& g : permissions.grants) {
    if (g.command != command) continue;
    // A grant with no scopes allows any URL. Otherwise a failed match moves on to later grants of
    // the same command, so any one matching grant is enough.
    if (g.scopes.empty()) return true;
    for (const std::string& scope : g.scopes) {
      if (scope_matches(scope, url)) return true;
    }
  }
  return false;
}

AppContext build_app_context(AssetTable assets) {
  AppContext ctx{.identity = {"vesk chat", "vesk-chat", "0.5.0", "chat.vesk.desktop"},
                 .windows = {},
                 .csp = {},
                 .script_hashes = {},
                 .page_hashes = {{"/index.html", {}}},
                 .deep_link_schemes = {std::string(kAppLinkScheme)},
                 .permissions = {},
                 .assets = assets};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "vesk chat";
  main.width = 1200;
  main.height = 780;
  main.min_width = 380;
  main.min_height = 560;
  main.centre = true;
  main.content_protected = true;
  main.background = {0x0E, 0x0E, 0x0F, 255};
  main.background_throttling = false;
  ctx.windows.push_back(std::move(main));

  // The bridge is a DevTools binding, so connect-src needs no IPC origin of its own.
  ctx.csp = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:", "mediastream:"}},
      {"connect-src", {"'self'", "http:", "https:", "ws:", "wss:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
  // One hash per injected script, all added to script-src in csp_header.
  for (const InjectedScript& s : injected_scripts()) ctx.script_hashes.emplace_back(s.hash);

  // Page scripts get the open-URL command for these schemes only, and only in the main window. No
  // reveal of any path: the page shows its files through media_reveal, which checks kind and name.
  ctx.permissions.windows = {"main"};
  // "http:*" does not cover https URLs, since "https" differs at the fifth character, so each
  // scheme has its own pattern.
  ctx.permissions.grants = {{std::string(kOpenUrl), {"mailto:*", "tel:*", "http:*", "https:*"}}};
  return ctx;
}

}  // namespace vesk::config
