// Pure rules of the recorder: names, rates, sizes, ids, pacing and the sound mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vesk::recorder {

// "vesk chat 2026-02-03 09-05-07.mp4" from a local time.
std::string file_name_for(const std::tm& local);
// The same name with " (n)" before ".mp4" for n >= 2.
std::string numbered_name(const std::string& name, int n);
// Creates `folder/name` exclusively, numbering the name while it is taken. Gives the name used.
Result<std::string> reserve_file(const std::filesystem::path& folder, const std::string& name);
// The media library's video folder ("vesk chat" under Videos), created when missing.
Result<std::filesystem::path> video_folder();

std::uint32_t clamp_fps(std::uint32_t fps);
std::uint32_t video_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
// At most 320 wide and 400 high, keeping the aspect where it can.
Size thumbnail_size(std::uint32_t width, std::uint32_t height);

enum class SourceKind { screen, window };
struct SourceRef {
  SourceKind kind;
  std::uint64_t handle;
};
// "screen:N" or "window:N"; none for anything else. Does not check that the source exists.
std::optional<SourceRef> parse_source_text(std::string_view id);

// Whether a UTF-8 text holds nothing but Unicode white space (the empty text included).
bool blank_text(std::string_view text);

// A program's base name without trailing ".exe", then ".EXE".
std::string strip_exe(std::string name);

// The place on the capture's schedule of a frame taken at `now`, `due` being the next place: that
// place when the frame is less than a whole interval late, else the latest place that has passed
// (the ones before it are given up).
std::chrono::steady_clock::time_point frame_place(std::chrono::steady_clock::time_point due,
                                                  std::chrono::steady_clock::time_point now,
                                                  std::chrono::nanoseconds interval);

// 100-ns ticks. A frame is kept when it comes no sooner than seven eighths of an interval after
// the last kept one.
struct Pacer {
  std::int64_t interval;
  std::optional<std::int64_t> last;
  explicit Pacer(std::uint32_t fps) : interval(10'000'000 / (fps == 0 ? 1 : fps)) {}
  bool accept(std::int64_t t);
  std::int64_t least_gap() const { return interval - interval / 8; }
};

// When the capture reads its frames: at places one interval apart. A frame read late is still the one
// for its place, and the frame after it is read no sooner than the pacing takes it; only places that
// have passed by a whole interval are given up, rather than caught up in a burst.
class FrameSchedule {
 public:
  FrameSchedule(std::chrono::steady_clock::time_point start, std::uint32_t fps);
  std::chrono::steady_clock::time_point next() const;
  // A frame was read at `now`.
  void read(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::nanoseconds interval_;
  std::chrono::nanoseconds least_gap_;  // the pacing's
  std::chrono::steady_clock::time_point due_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Sound: signed 16-bit stereo samples, left and right interleaved.
using SampleQueue = std::deque<std::int16_t>;
// Keeps only the newest 2n + 48,000 samples (500 ms of backlog beyond what is owed): the mixer's
// lag of 300 ms, which a source in pieces of a quarter of a second fills, and 200 ms more, so that
// a source that runs fast cannot fall ever further behind.
void trim_audio_buffer(SampleQueue& queue, std::uint64_t frames);
// Whole 48 kHz frames in a span of time (none when it is negative).
std::uint64_t sound_frames(std::chrono::nanoseconds span);
// Puts a source's queued sound, whose last frame came at frame `end` of the recording's clock, in
// its place when the next frame to hand over is `next`: after silence when its place is still to
// come, else at once and whole, late rather than cut. What came before the clock began is dropped.
void place_audio_buffer(SampleQueue& queue, std::uint64_t end, std::uint64_t next);
// What a source's newest sound says of a pause before it. Following on from what was handed over,
// that sound ends at frame `ends`, and the sound before it at `ends_before`; it came after frame
// `after` (the look before the one that read it) and was read at frame `read`. It paused when even
// `after` is more than `gap` past `ends`. When only `read` is, after a look longer than `gap` (the
// reader was held up) while the source was already that far behind before it, it may have paused
// or may be late as ever: only its next sound tells.
enum class Pause { none, seen, unsure };
Pause judge_pause(std::uint64_t ends, std::uint64_t ends_before, std::uint64_t after, std::uint64_t read,
                  std::uint64_t gap);
// Puts silence in front of a source's newest `fresh` samples so that, following on from `next`,
// they end at frame `end`, where they came; nothing when they would end there anyway. Nothing is
// ever dropped.
void fill_audio_pause(SampleQueue& queue, std::size_t fresh, std::uint64_t end, std::uint64_t next);
std::int16_t mix_sample(std::int32_t a, std::int32_t b);
// Builds 2n samples as little-endian bytes: the computer queues summed, plus the microphone when
// mic_on; the microphone queue is consumed either way; missing samples are silence.
void mix_tick(std::span<SampleQueue*> computer, SampleQueue* mic, bool mic_on, std::uint64_t frames,
              std::vector<std::uint8_t>& out);

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace vesk::recorder

namespace vesk::recorder {
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
}  // namespace vesk::recorder

namespace vesk::recorder {
// The text in double quotes with \" \\ \t \r \n \0 escaped, and control characters, combining marks
// and other unprintable characters as \u{hex}.
std::string quoted(std::string_view text);
}  // namespace vesk::recorder
