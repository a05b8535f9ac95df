#include "files/opener.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include "files/folders.hpp"
#include "shell/spawn.hpp"

namespace vesk::files {

using shell::run_quietly;
using shell::spawn_detached;

namespace {

// What xdg-open's exit code means to the user, for a file or a folder.
std::string opener_failure(int code, bool folder) {
  const std::string_view what = folder ? "folder" : "file";
  switch (code) {
    case 2:
      return "This " + std::string(what) + " is not there any more";
    case 3:
      return folder ? "No program here opens folders" : "No program here opens this file";
    case 4:
      return folder ? "The file manager could not open this folder"
                    : "The program for this file could not open it";
    case 5:
      return "You may not read this " + std::string(what);
    default:
      return "Could not open this " + std::string(what) + " (the opener ended with code " +
             std::to_string(code) + ")";
  }
}

}  // namespace

Result<void> open_path(const std::filesystem::path& path) {
  auto ended = spawn_detached({"xdg-open", path.string()}, kOpenerWait);
  if (!ended) return err(ended.error());
  // Still running: it runs the program itself, which has the file now.
  if (!*ended || **ended == 0) return {};
  std::error_code ec;
  return err(opener_failure(**ended, std::filesystem::is_directory(path, ec)));
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// dbus-send ends at once with an error when no file manager owns the name and no service file
// provides one; a file manager that exists but is slow keeps it waiting past our deadline. Only the
// first opens the folder instead: the slow one will still show the file, and a second window helps
// nobody. dbus-send's own reply timeout is longer than ours, so a wait always ends at ours.
Result<void> show_item(const std::filesystem::path& path) {
  auto shown =
      run_quietly({"dbus-send", "--session", "--print-reply", "--reply-timeout=20000",
                   "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                   "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(path), "string:"},
                  std::chrono::milliseconds(4000));
  if (shown && *shown == 0) return {};
  if (!shown && shown.error() == shell::os_error(ETIMEDOUT)) return {};
  return open_path(path.parent_path());
}

}  // namespace vesk::files
