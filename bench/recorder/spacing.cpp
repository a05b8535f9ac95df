/*
 * Reads a recording's frame times, counts pairs closer than 7/8 of a frame period, and asks ffmpeg
 * how often it warns about time stamps that do not increase.
 */
#include "spacing.hpp"

#include <algorithm>
#include <cstdlib>

#include "helpers.hpp"

namespace bench {

Spacing frame_spacing(const std::filesystem::path& file, std::uint32_t fps) {
  Spacing s;
  const auto times = rectest::frame_times(file);
  s.frames = static_cast<int>(times.size());
  // At 30 fps this gives 0.02917 − 0.0001 = 0.02907 s.
  const double least = 7.0 / 8 / fps - 0.0001;  // the stamps are rounded to 0.1 ms at most
  // With fewer than two frames the closest gap is 0. Otherwise the first gap replaces 1e9.
  s.closest_ms = times.size() > 1 ? 1e9 : 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double gap = times[i] - times[i - 1];
    s.closest_ms = std::min(s.closest_ms, 1000 * gap);
    if (gap < least) ++s.close_pairs;
  }
  // grep -c prints the number of matching lines, and atoi reads it.
  s.dts_complaints = std::atoi(rectest::capture_output("ffmpeg -nostdin -v warning -i '" + file.string() +
                                                       "' -f null - 2>&1 | grep -c 'non monotonically'")
                                   .c_str());
  return s;
}

}  // namespace bench
