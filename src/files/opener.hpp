// Opening files and folders in the user's programs. Programs are started with an argument vector,
// never through a shell, and inherit no descriptor beyond the standard three.
// Link target `vesk_files`; include as "files/opener.hpp".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vesk::files {

// Starts argv[0] (looked up on PATH) and does not wait for it; it is reaped in the background.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// Starts argv[0] with its output discarded and waits for its exit code, at most `timeout`
// (then it is killed and the call fails).
Result<int> run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Opens a file with its default program, or a folder in the file manager (xdg-open).
Result<void> open_path(const std::filesystem::path& path);

// Shows the file selected in the file manager (its ShowItems call over D-Bus); opens the file's
// folder when no file manager answers.
Result<void> show_item(const std::filesystem::path& path);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace vesk::files
