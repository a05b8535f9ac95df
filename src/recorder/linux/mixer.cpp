#include "recorder/linux/mixer.hpp"

#include <algorithm>

namespace vesk::recorder {

namespace {

// Sound is handed over this far behind the clock, so that a source that delivers late, or in
// pieces of up to a quarter of a second, still lands in its place instead of leaving gaps. Placing
// is by time, so the lag delays only the hand-over, never the sound beside the picture.
constexpr auto kLag = std::chrono::milliseconds(300);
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
      if (in.queue.size() > kBeforeStart)
        in.queue.erase(in.queue.begin(), in.queue.end() - static_cast<std::ptrdiff_t>(kBeforeStart));
    }
    return;
  }
  // A source's first sound, and its sound after it ran dry, goes at its time, or right after what
  // was handed over when that has passed. From there its sound follows on: a source that is late or
  // delivers in bursts loses nothing, and only a real pause puts it at its time again.
  for (auto& in : inputs) {
    if (in.state != SourceState::heard || !in.arrived) continue;
    place_audio_buffer(in.queue, sound_frames(*in.arrived - *start), emitted_);
    in.move(SourceEvent::placed);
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
