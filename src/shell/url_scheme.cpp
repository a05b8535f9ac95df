#include "shell/url_scheme.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "shell/os_error.hpp"

namespace vesk::shell {
namespace {

std::optional<std::filesystem::path> base_dir(const char* var, const char* under_home) {
  const char* value = std::getenv(var);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

// The program as one Exec argument. A path with characters that are reserved there is quoted, with
// the characters that quoting leaves special escaped; a plain path stays bare, which simple launchers
// that split on blanks also read. Then it is escaped as a string value ("\\" for "\") and "%" doubled.
std::optional<std::string> exec_program(const std::filesystem::path& program) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const std::string& path = program.native();
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
  }
  std::string arg;
  if (path.find_first_of(kReserved) == std::string::npos) {
    arg = path;
  } else {
    arg = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  std::string value;
  for (char c : arg) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes next to the file and renames over it, so a reader never sees half a file. A file that is a
// symbolic link (kept in a dotfiles folder, say) is written where the link points.
Result<void> write_file(std::filesystem::path path, const std::string& content) {
  if (auto old = read_file(path); old && *old == content) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(os_error(ec.value()));
  if (std::filesystem::is_symlink(path, ec)) {
    auto target = std::filesystem::canonical(path, ec);
    if (!ec) path = target;
  }
  auto temp = path;
  temp += ".vesk-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return err("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return err(os_error(ec.value()));
  }
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The mimeapps.list text with `key=value` set in [Default Applications]; every other line kept.
std::string with_default(const std::string& text, const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::string section = "[Default Applications]";
  const std::string entry = key + "=" + value;
  std::size_t start = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]) == section) {
      start = i;
      break;
    }
  }
  if (start == lines.size()) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(section);
    lines.push_back(entry);
  } else {
    std::size_t end = start + 1;
    while (end < lines.size() && !trim(lines[end]).starts_with("[")) ++end;
    bool set = false;
    for (std::size_t i = start + 1; i < end; ++i) {
      auto line = trim(lines[i]);
      auto eq = line.find('=');
      if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
        lines[i] = entry;
        set = true;
      }
    }
    if (!set) {
      // After the section's last entry, before any blank lines that close it.
      std::size_t at = end;
      while (at > start + 1 && trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace

Result<std::filesystem::path> current_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(os_error(ec.value()));
  return path;
}

Result<void> register_url_scheme(const SchemeHandler& handler) {
  auto data = base_dir("XDG_DATA_HOME", ".local/share");
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (!data || !config) return err("unknown path");
  if (!handler.program.is_absolute()) return err("the program path is not absolute");
  auto exec = exec_program(handler.program);
  if (!exec) return err("the program path holds control characters");

  const std::string mime = "x-scheme-handler/" + handler.scheme;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + handler.app_name + "\nExec=" + *exec +
                      " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + ";\n";
  if (auto done = write_file(*data / "applications" / handler.desktop_id, entry); !done) return done;

  auto list = *config / "mimeapps.list";
  return write_file(list, with_default(read_file(list).value_or(""), mime, handler.desktop_id));
}

}  // namespace vesk::shell
