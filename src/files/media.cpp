#include "files/media.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "files/folders.hpp"
#include "files/opener.hpp"
#include "shell/unique_fd.hpp"

namespace vesk::files {
namespace {

constexpr std::size_t kMaxNameBytes = 120;

bool name_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
         c == ')' || c == '-' || c == '.' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header value as text: missing, or holding a byte outside visible ASCII other than tab, is empty.
std::string header_text(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return {};
  for (unsigned char c : it->second) {
    if (c != '\t' && (c < 32 || c > 126)) return {};
  }
  return it->second;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Found {
  std::string name;
  MediaKind kind;
  std::uint64_t size;
  std::uint64_t modified;
};

// Regular files with good names, straight from one enumeration of the folder.
void list_folder(MediaKind kind, const std::filesystem::path& folder, std::vector<Found>& out) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  int dfd = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());  // NOLINT(concurrency-mt-unsafe): one stream per call
    if (entry == nullptr) return;                // the end, or a failure that ends this folder's listing
    std::string_view name(static_cast<const char*>(entry->d_name));
    if (!check_media_name(kind, name)) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // folders, symbolic links and the like are not media
    std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.push_back({std::string(name), kind, static_cast<std::uint64_t>(st.st_size),
                   ms > 0 ? static_cast<std::uint64_t>(ms) : 0});
  }
}

UserDir user_dir_of(MediaKind kind) {
  return kind == MediaKind::video ? UserDir::videos : UserDir::pictures;
}

// Open and reveal take the path as the listing does: a symbolic link under a media name is no media
// file, so it is refused as writing refuses it, not followed.
Result<void> refuse_link(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return err(os_error(ELOOP));
  return {};
}

// Opens a media file for writing, made when missing. Only a regular file is written: no-follow, so
// that a symbolic link planted under the name cannot redirect the write, and without blocking, so
// that a pipe under the name cannot hold the open for ever.
Result<int> open_media_file(const std::filesystem::path& path, bool appending) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (appending ? O_APPEND : O_TRUNC);
  shell::UniqueFd fd(::open(path.c_str(), flags, 0644));  // NOLINT(cppcoreguidelines-pro-type-vararg)
  // A link, a folder, or a pipe or socket that nobody reads.
  if (fd.get() < 0 && (errno == ELOOP || errno == EISDIR || errno == ENXIO))
    return err(std::string(kNotAFile));
  if (fd.get() < 0) return err(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error(errno));
  if (!S_ISREG(st.st_mode)) return err(std::string(kNotAFile));
  // From here the writes wait for the disk as usual.
  ::fcntl(fd.get(), F_SETFL, appending ? O_APPEND : 0);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  return fd.release();
}

}  // namespace

Result<void> write_and_close(int fd, std::span<const std::uint8_t> body, int (*close_fd)(int)) {
  const std::uint8_t* data = body.data();
  std::size_t left = body.size();
  std::optional<std::string> failed;
  while (left > 0 && !failed) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = os_error(errno);
    } else if (n == 0) {
      failed = "failed to write whole buffer";
    } else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (close_fd(fd) != 0 && !failed) failed = os_error(errno);
  if (failed) return err(*failed);
  return {};
}

Result<MediaKind> parse_folder_kind(std::string_view text) {
  if (text == "video") return MediaKind::video;
  if (text == "picture") return MediaKind::picture;
  return err("unknown folder");
}

std::string_view kind_text(MediaKind kind) {
  return kind == MediaKind::video ? "video" : "picture";
}

Result<std::string> check_media_name(MediaKind kind, std::string_view name) {
  auto bad = [] { return err("invalid file name"); };
  if (name.empty() || name.size() > kMaxNameBytes) return bad();
  if (!std::all_of(name.begin(), name.end(), name_char_ok)) return bad();
  if (name.front() == '.' || name.find("..") != std::string_view::npos) return bad();
  // The extension is what follows the last dot; a name without one is its own extension ("webm").
  const auto dot = name.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  bool allowed = kind == MediaKind::video ? (ext == "mp4" || ext == "webm") : (ext == "png" || ext == "jpg");
  if (!allowed) return bad();
  return std::string(name);
}

Result<std::filesystem::path> media_dir(MediaKind kind) {
  return app_folder(user_dir_of(kind));
}

Result<std::filesystem::path> media_path(std::string_view kind_name, std::string_view name) {
  auto kind = parse_folder_kind(kind_name);
  if (!kind) return err(kind.error());
  auto good = check_media_name(*kind, name);
  if (!good) return err(good.error());
  auto dir = media_dir(*kind);
  if (!dir) return err(dir.error());
  return *dir / *good;
}

Result<std::string> media_write(const std::map<std::string, std::string>& headers,
                                const std::optional<std::vector<std::uint8_t>>& raw_body) {
  auto path = media_path(header_text(headers, "x-kind"), header_text(headers, "x-name"));
  if (!path) return err(path.error());
  if (!raw_body) return err("expected raw bytes");
  auto append = headers.find("x-append");
  bool appending = append != headers.end() && append->second == "1";
  auto fd = open_media_file(*path, appending);
  if (!fd) return err(fd.error());
  if (auto written = write_and_close(*fd, *raw_body); !written) return err(written.error());
  return path->string();
}

Result<nlohmann::ordered_json> media_list() {
  std::vector<Found> found;
  for (MediaKind kind : {MediaKind::video, MediaKind::picture}) {
    auto dir = media_dir(kind);
    if (dir) list_folder(kind, *dir, found);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified > b.modified; });
  auto list = nlohmann::ordered_json::array();
  for (const auto& f : found) {
    nlohmann::ordered_json entry;
    entry["name"] = f.name;
    entry["kind"] = kind_text(f.kind);
    entry["size"] = f.size;
    entry["modified"] = f.modified;
    list.push_back(std::move(entry));
  }
  return list;
}

Result<void> media_open(const std::string& kind, const std::string& name) {
  auto path = media_path(kind, name);
  if (!path) return err(path.error());
  if (auto link = refuse_link(*path); !link) return link;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return err(os_error(errno));
  return open_path(*path);
}

Result<void> media_reveal(const std::string& kind, const std::string& name) {
  auto path = media_path(kind, name);
  if (!path) return err(path.error());
  if (auto link = refuse_link(*path); !link) return link;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*path, ec);
  return show_item(ec ? *path : absolute);
}

Result<void> media_delete(const std::string& kind, const std::string& name) {
  auto path = media_path(kind, name);
  if (!path) return err(path.error());
  if (::unlink(path->c_str()) != 0) return err(os_error(errno));
  return {};
}

Result<void> media_folder(const std::string& kind) {
  auto parsed = parse_folder_kind(kind);
  if (!parsed) return err(parsed.error());
  auto dir = media_dir(*parsed);
  if (!dir) return err(dir.error());
  return open_path(*dir);
}

}  // namespace vesk::files
