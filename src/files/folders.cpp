/*
 * Finds the user's known folders on a freedesktop system by reading the user-dirs.dirs file, with
 * fallbacks under $HOME, and makes the program's subfolder inside one. named_user_dir locates the
 * file, scans its lines for the kind's key and parses each match with parse_value; user_dir adds
 * the fallbacks, and app_folder creates the subfolder. Each call reads the environment and the
 * file afresh, and nothing is kept between calls.
 */
#include "files/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::files {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  // An empty variable counts as unset, so callers never get an empty string and may call front()
  // on the result.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string_view key_of(UserDir dir) {
  switch (dir) {
    case UserDir::videos:
      return "XDG_VIDEOS_DIR";
    case UserDir::pictures:
      return "XDG_PICTURES_DIR";
    case UserDir::downloads:
      return "XDG_DOWNLOAD_DIR";
  }
  return {};
}

std::string_view home_name_of(UserDir dir) {
  switch (dir) {
    case UserDir::videos:
      return "Videos";
    case UserDir::pictures:
      return "Pictures";
    case UserDir::downloads:
      return "Downloads";
  }
  return {};
}

std::optional<std::filesystem::path> user_dirs_file() {
  // A relative XDG_CONFIG_HOME is ignored and the file is looked for under $HOME/.config instead.
  if (auto config = env("XDG_CONFIG_HOME"); config && config->front() == '/') {
    return std::filesystem::path(*config) / "user-dirs.dirs";
  }
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config" / "user-dirs.dirs";
  return std::nullopt;
}

// One value of the file: "$HOME/…" or "/…" in double quotes, with shell backslash escapes.
std::optional<std::string> parse_value(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string value;
  std::size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    // A backslash makes the next byte literal, so \" adds a quote without ending the value.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  // Without a closing quote the value is refused; anything after the closing quote is ignored.
  if (i >= raw.size()) return std::nullopt;
  if (value.starts_with("$HOME")) {
    auto home = env("HOME");
    if (!home) return std::nullopt;
    std::string_view rest = std::string_view(value).substr(5);
    // With HOME=/home/a, "$HOME/Videos" gives /home/a/Videos and "$HOME" alone gives /home/a,
    // while "$HOMEX" is refused because the rest does not begin with a slash.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return *home + std::string(rest);
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return value;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Joining an empty part gives both paths a trailing separator, so "/home/a" and "/home/a/"
  // compare equal.
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

std::optional<std::filesystem::path> named_user_dir(UserDir dir) {
  auto file = user_dirs_file();
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  if (!in) return std::nullopt;
  std::optional<std::filesystem::path> found;
  const std::string key = std::string(key_of(dir)) + "=";
  std::string line;
  // Every line is read, so when a key appears twice the last line with a good value wins.
  while (std::getline(in, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with(key)) continue;
    if (auto value = parse_value(text.substr(key.size()))) found = std::filesystem::path(*value);
  }
  // A folder set to the home folder itself is how the file says "none".
  if (found) {
    if (auto home = env("HOME"); home && same_folder(*found, *home)) return std::nullopt;
  }
  return found;
}

Result<std::filesystem::path> user_dir(UserDir dir) {
  if (auto named = named_user_dir(dir)) return *named;
  if (dir != UserDir::downloads) {
    // A named Downloads folder comes before the $HOME default for videos and pictures.
    if (auto downloads = named_user_dir(UserDir::downloads)) return *downloads;
  }
  // With HOME=/home/a and no named folder, pictures gives /home/a/Pictures.
  if (auto home = env("HOME")) return std::filesystem::path(*home) / home_name_of(dir);
  return err("unknown path");
}

Result<std::filesystem::path> app_folder(UserDir dir) {
  auto base = user_dir(dir);
  if (!base) return err(base.error());
  auto folder = *base / "vesk chat";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(os_error(ec.value()));
  // create_directories does not report a file that is in the way of the last step.
  if (!std::filesystem::is_directory(folder, ec)) return err(os_error(ec ? ec.value() : ENOTDIR));
  return folder;
}

}  // namespace vesk::files
