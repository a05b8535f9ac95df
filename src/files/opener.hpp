// Opening files and folders in the user's programs (through the shell's spawn, never a shell).
// Link target `vesk_files`; include as "files/opener.hpp".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vesk::files {

// How long open_path waits to hear whether the opener failed. An opener that still runs then has
// started the program (some run it as their own child until it ends).
inline constexpr std::chrono::milliseconds kOpenerWait{2000};

// Opens a file with its default program, or a folder in the file manager (xdg-open). Fails with a
// text the user can read when the opener says it could not; blocks for up to kOpenerWait.
Result<void> open_path(const std::filesystem::path& path);

// Shows the file selected in the file manager (its ShowItems call over D-Bus); opens the file's
// folder when there is no file manager on the bus, not when it is merely slow.
Result<void> show_item(const std::filesystem::path& path);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace vesk::files
