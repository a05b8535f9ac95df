/*
 * Keeps one recording's shared state and feeds its encoder from captured frames.
 * Capturer::on_frame paces each frame, makes the encoder from the first frame at least 16 pixels
 * each way, stores that frame's time as the start, then sends frames on. Failures go through
 * record_failure, which keeps only the first text and marks the recording ended. kept_error and
 * recording_secs read those slots under their own locks.
 */
#include "recorder/recording.hpp"

#include <utility>

namespace vesk::recorder {

void record_failure(Shared& shared, std::string text) {
  {
    const std::lock_guard lock(shared.error_mutex);
    // A later failure leaves the first text in place.
    if (!shared.error) shared.error = std::move(text);
  }
  shared.ended = true;
}

std::optional<std::string> kept_error(Shared& shared) {
  const std::lock_guard lock(shared.error_mutex);
  return shared.error;
}

std::uint64_t recording_secs(Shared& shared) {
  std::optional<Clock::time_point> start;
  {
    const std::lock_guard lock(shared.start_mutex);
    start = shared.start;
  }
  if (!start) return 0;
  const auto now = Clock::now();
  if (now < *start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *start).count());
}

EncoderSettings encoder_settings(const CaptureArgs& args, int width, int height) {
  EncoderSettings s;
  s.path = args.path;
  // Clearing the low bit rounds down to even, so 1367 becomes 1366.
  s.width = width & ~1;
  s.height = height & ~1;
  s.fps = args.fps;
  s.bitrate =
      video_bitrate(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height), args.fps);
  s.audio = args.audio;
  return s;
}

Capturer::Capturer(CaptureArgs args, EncoderFactory factory)
    : args_(std::move(args)), factory_(std::move(factory)), pacer_(args_.fps) {}

Result<void> Capturer::on_frame(const Frame& frame) {
  // Paced by the time it was taken, as it is stamped.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(frame.taken.time_since_epoch()).count() / 100;
  // An unchanged frame repeats the one before it only when that one was sent.
  const bool repeats = std::exchange(sent_last_, false) && frame.unchanged;
  // Ticks are in 100 ns units. sent_last_ is already cleared, so if the pacer drops this frame,
  // the next unchanged frame does not count as a repeat.
  if (!pacer_.accept(ticks)) return {};
  Shared& s = *args_.shared;
  const std::lock_guard lock(s.encoder_mutex);
  // Once finishing has taken the encoder, every frame fails, which stops the capture.
  if (s.encoder_taken) return err("finished");
  if (!s.encoder) {
    // A first frame this small is skipped without error, and the encoder waits for a larger one.
    if (frame.width < 16 || frame.height < 16) return {};
    auto made = factory_(encoder_settings(args_, frame.width, frame.height));
    if (!made) {
      record_failure(s, "The video encoder didn't start: " + made.error());
      return err(made.error());
    }
    s.encoder = std::move(made.value());
    // Sound and picture count from the moment this frame was taken.
    const std::lock_guard start_lock(s.start_mutex);
    s.start = frame.taken;
  }
  Frame sending = frame;
  sending.unchanged = repeats;
  if (auto sent = s.encoder->send_frame(sending); !sent) {
    record_failure(s, "Recording stopped: " + sent.error());
    return sent;
  }
  sent_last_ = true;
  return {};
}

}  // namespace vesk::recorder
