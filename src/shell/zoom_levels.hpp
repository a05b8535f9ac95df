// The page zoom levels chromium keeps in its profile. Zoom is off in the window, so a level that an
// older run kept must not bring it back.
#pragma once

#include <filesystem>

#include "shell/result.hpp"

namespace vesk::shell {

// Removes every kept zoom level (per host and the default) from the profile's Preferences, keeping
// everything else. A profile without that file, or with one that is no JSON object, is left alone.
// Call before chromium starts: it rewrites the file as it runs.
Result<void> forget_zoom_levels(const std::filesystem::path& profile);

}  // namespace vesk::shell
