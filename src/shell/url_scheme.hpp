// Registers a URL scheme for the current user the freedesktop way: a desktop entry in the user's
// applications folder and the default handler in the user's mimeapps.list. Files are written
// directly (no shell, no helper program). Link target `vesk_shell_services`;
// include as "shell/url_scheme.hpp".
#pragma once

#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace vesk::shell {

struct SchemeHandler {
  std::string scheme;             // e.g. "vesk-chat"
  std::filesystem::path program;  // absolute path of the program to start with the link
  std::string desktop_id;         // e.g. "vesk-chat.desktop"
  std::string app_name;           // e.g. "vesk chat"
};

// Writes $XDG_DATA_HOME/applications/<desktop_id> (default ~/.local/share) with
// MimeType=x-scheme-handler/<scheme> and Exec=<program> %u, and sets the handler in
// $XDG_CONFIG_HOME/mimeapps.list (default ~/.config), keeping the file's other entries.
Result<void> register_url_scheme(const SchemeHandler& handler);

// The running program's own path (/proc/self/exe).
Result<std::filesystem::path> current_program();

}  // namespace vesk::shell
