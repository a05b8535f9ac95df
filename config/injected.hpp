// The shell's own scripts that run in every page, with the CSP hash of each (generated at build time).
#pragma once

#include <span>
#include <string_view>

namespace vesk::config {

struct InjectedScript {
  std::string_view name;
  std::string_view source;
  std::string_view hash;  // "sha256-<base64>"
};

std::span<const InjectedScript> injected_scripts();

}  // namespace vesk::config
