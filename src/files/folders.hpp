// The user's known folders on a freedesktop system, and the program's media folders under them.
// Link target `vesk_files`; include as "files/folders.hpp".
#pragma once

#include <filesystem>
#include <optional>

#include "shell/os_error.hpp"
#include "shell/result.hpp"

namespace vesk::files {

enum class UserDir { videos, pictures, downloads };

// The folder the user's folder file ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs)
// names for `dir`; none when the file is missing, names no such folder, or names the home folder
// itself (which means "disabled").
std::optional<std::filesystem::path> named_user_dir(UserDir dir);

// The folder to use for `dir`: the named one; for videos and pictures the named Downloads folder when
// theirs is not named; $HOME/Videos, $HOME/Pictures or $HOME/Downloads when the file names none.
// Fails with "unknown path" when nothing can be named (no file and no $HOME).
Result<std::filesystem::path> user_dir(UserDir dir);

// user_dir joined with the subfolder "vesk chat", created with every missing parent.
// Fails with "unknown path" or the system error text of the failed creation.
Result<std::filesystem::path> app_folder(UserDir dir);

// "<message> (os error <n>)" for a system error number.
using shell::os_error;

}  // namespace vesk::files
