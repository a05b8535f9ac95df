// The media library: saved recordings and pictures in the "vesk chat" folders, and the host commands
// on them. Link target `vesk_files`; include as "files/media.hpp".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace vesk::files {

enum class MediaKind { video, picture };

// "video" or "picture" exactly, else "unknown folder".
Result<MediaKind> parse_folder_kind(std::string_view text);
std::string_view kind_text(MediaKind kind);

// The name unchanged when it is a good media name for the kind, else "invalid file name".
Result<std::string> check_media_name(MediaKind kind, std::string_view name);

// The kind's media folder, created when missing.
Result<std::filesystem::path> media_dir(MediaKind kind);

// Kind, then name, then folder: the full path of a media file.
Result<std::filesystem::path> media_path(std::string_view kind, std::string_view name);

// Writes all of `body` to `fd` and closes it with `close_fd`, also after a failed write. An error that
// only the close reports (a full disk or a lost server on some file systems) fails the write too.
Result<void> write_and_close(int fd, std::span<const std::uint8_t> body, int (*close_fd)(int) = ::close);

// What media_write answers when the name is held by something other than a regular file (a link, a
// folder, a pipe); the page then takes the next free name.
inline constexpr std::string_view kNotAFile = "the name is taken by something that is not a file";

// Host commands. `headers` have lower-case names; `raw_body` is none when the call carried JSON.
Result<std::string> media_write(const std::map<std::string, std::string>& headers,
                                const std::optional<std::vector<std::uint8_t>>& raw_body);
// Never fails: folders that cannot be made or read contribute nothing.
Result<nlohmann::ordered_json> media_list();
Result<void> media_open(const std::string& kind, const std::string& name);
Result<void> media_reveal(const std::string& kind, const std::string& name);
Result<void> media_delete(const std::string& kind, const std::string& name);
Result<void> media_folder(const std::string& kind);

}  // namespace vesk::files
