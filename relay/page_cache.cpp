#include "page_cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "compress.hpp"
#include "static_files.hpp"

namespace relay {

namespace {

constexpr std::size_t kMaxFile = std::size_t{64} * 1024 * 1024;
// Larger files go out as they are: compressing them at the best settings would hold a loop for seconds.
constexpr std::size_t kMaxCompressed = std::size_t{4} * 1024 * 1024;

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool settled(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto latest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return now.tv_sec - latest > kStampSettles.count();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ReadFile {
  std::string bytes;
  FileStamp stamp;
};

// The stamp comes from the descriptor that was read, so that it describes these bytes and no later ones.
std::optional<ReadFile> read_file(const std::filesystem::path& file) {
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFile)
    return std::nullopt;
  ReadFile out{std::string(static_cast<std::size_t>(st.st_size), '\0'), stamp_of(st)};
  std::size_t done = 0;
  while (done < out.bytes.size()) {
    const auto n = ::read(fd.get(), out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrank meanwhile: the next request reads it again
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// A quoted tag from the first 8 bytes of the content's SHA-256: enough to tell the versions of one file
// apart, and short, since every 304 carries it.
std::string content_tag(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (std::size_t i = 0; i < 8; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 15];
  }
  return tag + '"';
}

std::string smaller_or_nothing(std::optional<std::string> coded, std::size_t plain_size) {
  if (!coded || coded->size() >= plain_size) return {};
  return std::move(*coded);
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

FileStamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Representation CachedFile::pick(Encoding wanted) const {
  // Each coding is its own representation with its own tag, as caches that compare them strongly expect.
  const auto suffixed = [this](std::string_view suffix) {
    return tag.substr(0, tag.size() - 1) + std::string(suffix) + '"';
  };
  if (wanted == Encoding::br && !br.empty()) return {Encoding::br, br, suffixed("-br")};
  if (wanted != Encoding::identity && !gzip.empty()) return {Encoding::gzip, gzip, suffixed("-gz")};
  return {Encoding::identity, plain, tag};
}

CachedFile cache_file(std::string plain) {
  CachedFile file;
  file.tag = content_tag(plain);
  if (!plain.empty() && plain.size() <= kMaxCompressed) {
    file.br = smaller_or_nothing(brotli_compress(plain), plain.size());
    file.gzip = smaller_or_nothing(gzip_compress(plain), plain.size());
  }
  file.plain = std::move(plain);
  return file;
}

PageCache::PageCache(std::filesystem::path root) : root_(std::move(root)) {}

void PageCache::warm(const std::stop_token& stop) {
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(
      root_, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && !stop.stop_requested() && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const auto relative = it->path().lexically_relative(root_);
    if (it->path().filename().string().starts_with('.')) {
      it.disable_recursion_pending();
      continue;
    }
    // Only what a request could name, by the same rules.
    if (const auto file = resolve_static(root_, "/" + relative.generic_string())) get(*file);
  }
}

std::shared_ptr<PageCache::Slot> PageCache::slot(const std::filesystem::path& file) {
  const std::lock_guard lock(mutex_);
  auto& slot = slots_[file.string()];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

std::shared_ptr<const CachedFile> PageCache::get(const std::filesystem::path& file) {
  const auto place = slot(file);
  const std::lock_guard lock(place->mutex);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    place->file.reset();
    return nullptr;
  }
  if (place->file && place->settled && place->stamp == stamp_of(st)) return place->file;
  auto read = read_file(file);
  if (!read) {
    place->file.reset();
    return nullptr;
  }
  place->stamp = read->stamp;
  place->settled = settled(read->stamp);
  // Read again only because the stamp was not trusted yet: the same bytes keep their compressed forms.
  if (place->file && place->file->plain == read->bytes) return place->file;
  place->file = std::make_shared<const CachedFile>(cache_file(std::move(read->bytes)));
  return place->file;
}

}  // namespace relay
