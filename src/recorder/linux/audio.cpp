#include "recorder/linux/audio.hpp"

#include <vector>

#include "recorder/linux/sound_sources.hpp"

namespace vesk::recorder {

void Latch::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Latch::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, limit, [&] { return open_; });
}

void AudioHandle::stop() {
  flags_->stop = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

// Sound is handed over this far behind the clock, so that a source that delivers a little late
// still lands in its place instead of leaving a gap.
constexpr auto kLag = std::chrono::milliseconds(50);
// Until the clock starts, sound is kept: the encoder may take long to start, and all that came
// after the first frame belongs in the file. Bounded, for an encoder that never starts.
constexpr std::size_t kBeforeStart = std::size_t{60} * 96'000;  // a minute of stereo samples

class Mixer {
 public:
  Mixer(std::shared_ptr<Shared> shared, std::shared_ptr<AudioFlags> flags)
      : shared_(std::move(shared)), flags_(std::move(flags)) {}

  // Hands the encoder the sound owed up to now (less the lag unless `last`).
  void tick(std::list<SoundInput>& inputs, bool last) {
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
    // Each source's sound goes where it came: from the first frame on, or from when it began.
    for (auto& in : inputs) {
      if (in.state != SourceState::heard || !in.arrived) continue;
      const std::uint64_t at = sound_frames(*in.arrived - *start);
      place_audio_buffer(in.queue, at > emitted_ ? at - emitted_ : 0);
      in.move(SourceEvent::placed);
    }
    const auto lag = last ? Clock::duration::zero() : Clock::duration(kLag);
    const std::uint64_t target = sound_frames(Clock::now() - lag - *start);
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
    // A source that ran dry goes back to its place by when its sound comes again: the silence in
    // between must not move the rest of it earlier.
    for (auto& in : inputs) {
      if (in.queue.empty()) in.move(SourceEvent::dry);
    }
    {
      const std::lock_guard lock(shared_->encoder_mutex);
      if (shared_->encoder) (void)shared_->encoder->audio_input(out_);
    }
    emitted_ = target;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<AudioFlags> flags_;
  std::uint64_t emitted_ = 0;
  std::vector<SampleQueue*> computer_;
  std::vector<std::uint8_t> out_;
};

void audio_thread(const std::shared_ptr<Shared>& shared, const std::shared_ptr<AudioFlags>& flags,
                  bool want_system) {
  SoundSources sources(flags, want_system);
  sources.connect();
  Mixer mixer(shared, flags);
  for (;;) {
    const bool last = flags->stop;
    if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sources.pump();
    if (sources.ready()) flags->ready.open();
    mixer.tick(sources.inputs(), last);
    if (last) break;
  }
  flags->ready.open();
}

}  // namespace

std::unique_ptr<AudioHandle> start_audio_capture(const std::shared_ptr<Shared>& shared, bool want_system,
                                                 bool want_mic) {
  auto flags = std::make_shared<AudioFlags>();
  flags->mic_on = want_mic;
  flags->system_sound = !want_system;  // until its capture is set up
  std::thread thread;
  try {
    thread = std::thread(audio_thread, shared, flags, want_system);
  } catch (const std::system_error&) {
    if (want_mic) flags->mic_ok = false;
    flags->ready.open();
  }
  return std::make_unique<AudioHandle>(flags, std::move(thread));
}

}  // namespace vesk::recorder
