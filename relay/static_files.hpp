#pragma once
// Maps request targets to files of the page folder; nothing outside it is ever named.

#include <filesystem>
#include <optional>
#include <string_view>

namespace relay {

// `root` must be canonical. Gives the regular file that the target names, or nothing.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root,
                                                    std::string_view target);

std::string_view content_type(const std::filesystem::path& file);

}  // namespace relay
