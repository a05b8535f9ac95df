// The program's one fixed configuration: identity, the window, the page's content security policy,
// the app-link schemes and what page scripts may ask of the shell. Built once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

namespace vesk::config {

struct Identity {
  std::string product_name;
  std::string binary_name;
  std::string version;
  std::string identifier;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string url;  // asset path loaded at start, on the local origin
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool centre = false;
  bool content_protected = false;
  Colour background;
  bool background_throttling = true;
  bool zoom_hotkeys = false;
  // No switches for the rest: chromium's app window always opens shown, focused, framed and
  // resizable, keeps its profile on disk, and the page's origin is the shell's http one.
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// One built-in shell command granted to page scripts; `scopes` are patterns "scheme:*".
struct Grant {
  std::string command;
  std::vector<std::string> scopes;
};

struct PermissionSet {
  std::vector<std::string> windows;
  std::vector<Grant> grants;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::vector<std::string> deep_link_schemes;
  PermissionSet permissions;
  AssetTable assets;

  // The Content-Security-Policy header sent with an .html asset, hashes of the shell's scripts added.
  std::string csp_header(std::string_view page_key) const;
  const WindowConfig* window(std::string_view label) const;
  // Whether `url` is inside a scope of the granted `command` (scheme compared in lower case).
  bool allows(std::string_view command, std::string_view url) const;
};

inline constexpr std::string_view kOpenUrl = "shell:open_url";

// The one scheme of the program's app links: registered with the system, and the prefix every link
// taken in must begin with.
inline constexpr std::string_view kAppLinkScheme = "vesk-chat";

AppContext build_app_context(AssetTable assets);

}  // namespace vesk::config
