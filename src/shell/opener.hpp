// Opens links in the user's programs. Always an argument vector, never a shell.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vesk::shell {

// The scheme of `url` in lower case ("https"), or empty when it has none.
std::string url_scheme(std::string_view url);

// Opens a mailto:, tel:, http: or https: address with the system's opener (xdg-open on PATH).
Result<void> open_url(std::string_view url);

}  // namespace vesk::shell
