// How long finishing a long recording takes: our file (fragments; finishing closes the last one)
// beside the same packets in the layout we wrote before (+faststart: the index moves to the front
// when finishing, which rewrites the whole file).
#pragma once

#include <cstdint>
#include <filesystem>

namespace bench {

struct FinishTimes {
  double ours_s = -1;              // the encoder's finish: what it still held, and the last fragment
  double faststart_s = -1;         // writing the trailer of the +faststart copy
  std::uint64_t bytes = 0;         // the size of our file
  std::uint64_t ours_written = 0;  // what our finish added to the file
  double header_s = -1;            // the length our file's header states
};

// Encodes `secs` of a made-up 1080p scene with sound, faster than real time, into `dir`.
FinishTimes finishing_times(const std::filesystem::path& dir, int secs, int fps);

}  // namespace bench
