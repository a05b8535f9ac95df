#pragma once
// The files of the page folder in memory, each compressed once: when the relay starts, or at the
// first request after the file changed on disk.

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "request_headers.hpp"

namespace relay {

// What tells one version of a file from the next without reading it. The change time is in it so
// that a file replaced with its old modification time kept is still seen.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const;
};
FileStamp stamp_of(const struct stat& st);

// One form of a file as it goes out: its coding, its bytes and its entity tag.
struct Representation {
  Encoding encoding = Encoding::identity;
  std::string_view body;
  std::string etag;  // quoted
};

struct CachedFile {
  std::string plain;
  std::string br;    // empty where compressing does not make it smaller
  std::string gzip;  // the same
  std::string tag;   // of the plain bytes: one version of the file, whatever its coding

  // The form for a client that takes `wanted`: that coding where the file has it, else the plain bytes.
  Representation pick(Encoding wanted) const;
};

// Builds the cached form of `plain`: compressed, and tagged by its content.
CachedFile cache_file(std::string plain);

// A file's times have a coarse grain: a change within the grain of the last read leaves the stamp as
// it was. A stamp is trusted only once its times are this far in the past.
inline constexpr std::chrono::seconds kStampSettles{2};

class PageCache {
 public:
  explicit PageCache(std::filesystem::path root);  // canonical

  // Reads and compresses every file that can be served, so that no request waits for it; stops early
  // once `stop` is requested.
  void warm(const std::stop_token& stop = {});

  // `file` (a resolved file of the folder) as it is on disk now, read and compressed again if it
  // changed; nothing if it cannot be read.
  std::shared_ptr<const CachedFile> get(const std::filesystem::path& file);

 private:
  // One file's place: its lock makes a change compressed once, however many requests want it.
  struct Slot {
    std::mutex mutex;
    FileStamp stamp;       // of what `file` was read from
    bool settled = false;  // the stamp is old enough to trust (kStampSettles)
    std::shared_ptr<const CachedFile> file;
  };
  std::shared_ptr<Slot> slot(const std::filesystem::path& file);

  std::filesystem::path root_;
  std::mutex mutex_;  // guards slots_
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace relay
