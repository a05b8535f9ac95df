#include "recorder/linux/mixer.hpp"

#include <algorithm>
#include <utility>

namespace vesk::recorder {

namespace {

// Sound is handed over this far behind the clock, so that a source that delivers late, or in
// pieces of up to a quarter of a second, still lands in its place instead of leaving gaps. Placing
// is by time, so the lag delays only the hand-over, never the sound beside the picture.
constexpr auto kLag = std::chrono::milliseconds(300);
// A source whose newest sound ends more than this past where it would end following on has paused
// (a program stopped and started its stream, too briefly for its queue to run dry): the pause goes
// in as silence. Sound is stamped when this thread reads it: a late wake-up of ours reads more at
// once and shows no gap, while a bursty source's stamps jitter by its own lateness plus up to a
// tick (10 ms), so 30 ms of that inserts nothing. A shorter pause stays out, leaving the sound at
// most 40 ms early (people notice from about 45 ms); a piece later than this makes the rest late by
// its delay, no more.
constexpr auto kPause = std::chrono::milliseconds(40);
// Until the clock starts, sound is kept: the encoder may take long to start, and all that came
// after the first frame belongs in the file. Bounded, for an encoder that never starts.
constexpr std::size_t kBeforeStart = std::size_t{60} * 96'000;  // a minute of stereo samples

}  // namespace

void Mixer::tick(std::list<SoundInput>& inputs, Clock::time_point now, bool last) {
  std::optional<Clock::time_point> start;
  {
    const std::lock_guard lock(shared_->start_mutex);
    start = shared_->start;
  }
  if (!start) {
    for (auto& in : inputs) {
      in.fresh = 0;  // placed by its time once the clock starts
      if (in.queue.size() > kBeforeStart)
        in.queue.erase(in.queue.begin(), in.queue.end() - static_cast<std::ptrdiff_t>(kBeforeStart));
    }
    return;
  }
  // A source's first sound, and its sound after it ran dry, goes at its time, or right after what
  // was handed over when that has passed. From there its sound follows on: a source that is late or
  // delivers in bursts loses nothing, and only a real pause puts it at its time again, with silence.
  for (auto& in : inputs) {
    const std::size_t fresh = std::exchange(in.fresh, 0);
    if (!in.arrived) continue;
    const std::uint64_t end = sound_frames(*in.arrived - *start);
    if (in.state == SourceState::heard) {
      place_audio_buffer(in.queue, end, emitted_);
      in.move(SourceEvent::placed);
    } else if (in.state == SourceState::placed && fresh > 0) {
      fill_audio_pause(in.queue, fresh, end, emitted_, sound_frames(kPause));
    }
  }
  const auto lag = last ? Clock::duration::zero() : Clock::duration(kLag);
  std::uint64_t target = sound_frames(now - lag - *start);
  if (last) {
    // At the stop, what a late source still holds goes into the file too.
    for (const auto& in : inputs) target = std::max<std::uint64_t>(target, emitted_ + in.queue.size() / 2);
  }
  if (target <= emitted_) return;
  const std::uint64_t n = target - emitted_;
  computer_.clear();
  SampleQueue* mic = nullptr;
  for (auto& in : inputs) {
    trim_audio_buffer(in.queue, n);
    if (in.is_mic()) {
      mic = &in.queue;
    } else {
      computer_.push_back(&in.queue);
    }
  }
  mix_tick(computer_, mic, flags_->mic_on, n, out_);
  for (auto& in : inputs) {
    if (in.queue.empty()) in.move(SourceEvent::dry);
  }
  {
    const std::lock_guard lock(shared_->encoder_mutex);
    if (shared_->encoder) (void)shared_->encoder->audio_input(out_);
  }
  emitted_ = target;
}

}  // namespace vesk::recorder
