// The recording's MP4 file: fragments of at most a second, each with its own index, so that what is
// on disk always plays (a kill loses only the last moments) and finishing only closes the last one.
// The header, written first, is then edited in place to say how long the recording is. The file is
// written through its own handle from its creation to the end, so that a file renamed or removed
// while it records is still the one that is finished.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "recorder/linux/mp4_header.hpp"
#include "shell/result.hpp"

namespace vesk::recorder {

class Mp4Muxer {
 public:
  // The file is not touched yet.
  static Result<Mp4Muxer> open(const std::filesystem::path& path);
  // Whether codecs are to give their headers apart, for the file's header.
  bool global_headers() const;
  // A stream whose parameters `describe` fills and whose packets come stamped in `time_base`; gives
  // its index.
  using Describe = std::function<Result<void>(AVCodecParameters&)>;
  Result<int> add_stream(AVRational time_base, AVRational frame_rate, const Describe& describe);
  // Creates the file (emptying one of that name) and writes its header.
  Result<void> start();
  Result<void> write(int stream, AVPacket& packet);
  // Closes the last fragment and the file, after a failure too, so that everything written plays;
  // then writes the recording's length into the header.
  Result<void> finish();

 private:
  // An open file's descriptor, closed once. The muxer's writer holds its address.
  class File {
   public:
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }
    // Closes it; false with errno set when the system reported a failure.
    bool close();

   private:
    int fd_ = -1;
  };
  struct IoFree {
    void operator()(AVIOContext* io) const;
  };
  struct OutputFree {
    void operator()(AVFormatContext* f) const;
  };
  using IoPtr = std::unique_ptr<AVIOContext, IoFree>;
  using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
  Mp4Muxer(OutputPtr out, std::filesystem::path path) : out_(std::move(out)), path_(std::move(path)) {}
  static int write_out(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek_out(void* opaque, std::int64_t offset, int whence);
  Result<void> make_room_for_length();
  Result<void> write_lengths();

  // What a stream's packets cover, in the file's time base of that stream.
  struct Track {
    AVRational from;  // the time base its packets come in
    std::optional<std::int64_t> start;
    std::int64_t end = 0;
  };

  // Dropped in reverse: the muxer, then what it writes through, then the file.
  std::unique_ptr<File> file_;
  IoPtr io_;
  OutputPtr out_;
  std::filesystem::path path_;
  std::vector<Track> tracks_;
  std::optional<BoxPlace> moov_;  // where the header's movie box is
};

}  // namespace vesk::recorder
