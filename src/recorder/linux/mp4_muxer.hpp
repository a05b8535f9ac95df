// The recording's MP4 file: fragments of at most a second, each with its own index, so that what is
// on disk always plays (a kill loses only the last moments) and finishing only closes the last one.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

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
  // Closes the last fragment and the file, after a failure too, so that everything written plays.
  Result<void> finish();

 private:
  struct OutputFree {
    void operator()(AVFormatContext* f) const;
  };
  using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
  Mp4Muxer(OutputPtr out, std::filesystem::path path) : out_(std::move(out)), path_(std::move(path)) {}

  OutputPtr out_;
  std::filesystem::path path_;
  std::vector<AVRational> from_;  // each stream's packets' time base
};

}  // namespace vesk::recorder
