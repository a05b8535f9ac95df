// How steady a recording is: the share of frames kept, how soon and how wholly another program's
// sound is in it, and how far sound and picture lie apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "helpers.hpp"

namespace bench {

// Frames of the first `secs` of a recording, and where the missing ones are: in its first half
// second, in its last half second (up to `secs`), or in between.
struct FrameShare {
  int frames = 0;
  int expected = 0;  // one per interval from the first frame to `secs`
  int missing_start = 0;
  int missing_end = 0;
  int missing_between = 0;
  double share() const { return expected > 0 ? static_cast<double>(frames) / expected : 0; }
};

struct SoundCover {
  double start_ms = -1;  // where a steady tone is first heard; -1 when never
  double gap_ms = 0;     // silence after that, in 10 ms blocks
  int gaps = 0;          // runs of such silence
  double longest_ms = 0;
};

struct Sync {
  std::vector<double> offsets_ms;  // beep minus the nearest flash
  int unmatched = 0;               // beeps without a flash near them
  double low() const;
  double high() const;
};

FrameShare frame_share(const std::vector<double>& times, std::uint32_t fps, double secs);
// Where a tone of `hz` is in the file's sound track.
SoundCover sound_cover(const std::filesystem::path& file, double hz);
// Beeps of the flash-and-beep fixture beside its flashes at (x, y) of the picture.
Sync flash_beep_sync(const std::filesystem::path& file, int x, int y);

// Every core kept busy by programs outside this process's tree, while the object lives.
class BusyCores {
 public:
  BusyCores();
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<std::unique_ptr<rectest::Child>> loops_;
};

}  // namespace bench
