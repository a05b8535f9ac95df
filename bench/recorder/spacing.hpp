// How a recording's frames are spaced: the pairs closer than the pacing lets through (seven eighths
// of an interval), and what ffmpeg says of the file's time stamps as it reads it whole.
#pragma once

#include <cstdint>
#include <filesystem>

namespace bench {

struct Spacing {
  int frames = 0;
  int close_pairs = 0;
  double closest_ms = 0;
  int dts_complaints = 0;  // ffmpeg's "non monotonically increasing dts"
};

Spacing frame_spacing(const std::filesystem::path& file, std::uint32_t fps);

}  // namespace bench
