/*
 * Measures how steady a recording is. frame_share counts the frames before a cut-off time and
 * sorts the missing ones by where they fall. sound_cover finds where a tone starts and the silent
 * runs after it. flash_beep_sync pairs each beep with its nearest flash to give audio-to-picture
 * offsets. BusyCores starts a shell busy loop per hardware thread for as long as it lives.
 */
#include "steadiness.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

namespace bench {

// Both return 0 when there are no offsets, so an empty Sync reads as zero offset; check
// offsets_ms.size() and unmatched to tell it apart.
double Sync::low() const {
  return offsets_ms.empty() ? 0 : *std::min_element(offsets_ms.begin(), offsets_ms.end());
}

double Sync::high() const {
  return offsets_ms.empty() ? 0 : *std::max_element(offsets_ms.begin(), offsets_ms.end());
}

FrameShare frame_share(const std::vector<double>& times, std::uint32_t fps, double secs) {
  FrameShare s;
  std::vector<double> kept;
  for (const double t : times) {
    if (t < secs) kept.push_back(t);
  }
  s.frames = static_cast<int>(kept.size());
  if (kept.empty()) return s;
  // Counted from the first kept frame, not from zero: a first frame at 0.2 s with secs 5 and fps
  // 30 gives lround(4.8 * 30) = 144.
  s.expected = static_cast<int>(std::lround((secs - kept.front()) * fps));
  // Places missing before each frame, and after the last one up to `secs`.
  auto count = [&](double from, double to, double at) {
    // A gap of whole intervals minus one: 0.1 s at 30 fps gives lround(3) - 1 = 2 missing, while
    // one interval gives 0 and adds nothing.
    const int n = static_cast<int>(std::lround((to - from) * fps)) - 1;
    if (n <= 0) return;
    // The bucket follows the time of the frame before the gap, so a long gap that begins at 0.4 s
    // counts wholly as start; the trailing call passes secs and always lands in missing_end.
    int& bucket = at < 0.5 ? s.missing_start : at > secs - 0.5 ? s.missing_end : s.missing_between;
    bucket += n;
  };
  for (std::size_t i = 1; i < kept.size(); ++i) count(kept[i - 1], kept[i], kept[i - 1]);
  count(kept.back(), secs, secs);
  return s;
}

SoundCover sound_cover(const std::filesystem::path& file, double hz) {
  const auto s = rectest::decode_audio(file);
  constexpr std::size_t block = 480;  // 10 ms
  std::vector<bool> heard;
  for (std::size_t i = 0; i + block <= s.size(); i += block)
    heard.push_back(rectest::tone_level(s, hz, i, i + block) > 0.1);
  SoundCover c;
  const auto first = std::find(heard.begin(), heard.end(), true);
  if (first == heard.end()) return c;
  c.start_ms = 10.0 * static_cast<double>(first - heard.begin());
  int run = 0;
  for (auto it = first; it != heard.end(); ++it) {
    if (!*it) {
      ++run;
      continue;
    }
    // A silent run is counted only once a heard block ends it.
    if (run > 0) {
      ++c.gaps;
      c.gap_ms += 10.0 * run;
      c.longest_ms = std::max(c.longest_ms, 10.0 * run);
    }
    run = 0;
  }
  return c;  // silence at the very end is the codec's last frame, not a gap
}

Sync flash_beep_sync(const std::filesystem::path& file, int x, int y) {
  const auto flashes = rectest::flash_times(file, x, y);
  Sync sync;
  if (flashes.empty()) return sync;
  for (const double b : rectest::beep_times(rectest::decode_audio(file))) {
    const double nearest = *std::min_element(flashes.begin(), flashes.end(), [&](double p, double q) {
      return std::abs(p - b) < std::abs(q - b);
    });
    // A beep without a flash near it is one the fixture missed, not an offset.
    if (std::abs(b - nearest) < 0.5) {
      sync.offsets_ms.push_back(1000 * (b - nearest));
    } else {
      ++sync.unmatched;
    }
  }
  return sync;
}

BusyCores::BusyCores() {
  // hardware_concurrency may return 0, and max keeps at least one loop.
  const unsigned n = std::max(1U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    loops_.push_back(
        std::make_unique<rectest::Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
}

BusyCores::~BusyCores() = default;

}  // namespace bench
