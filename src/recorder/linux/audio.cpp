/*
 * Runs a recording's sound on its own thread. start_audio_capture starts audio_capture_thread with
 * AudioFlags shared with the returned handle; the thread connects the sources, pumps them about
 * every 10 ms, opens the ready latch once they deliver, and feeds the mixer each turn. stop sets
 * the flag and joins.
 */
#include "recorder/linux/audio.hpp"

#include <vector>

#include "recorder/linux/mixer.hpp"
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

void audio_capture_thread(const std::shared_ptr<Shared>& shared, const std::shared_ptr<AudioFlags>& flags,
                          bool want_system, bool want_mic) {
  SoundSources sources(flags, want_system, want_mic);
  sources.connect();
  Mixer mixer(shared, flags);
  for (;;) {
    // Read once per turn: once set, this turn pumps without waiting, mixes as the last, and ends.
    const bool last = flags->stop;
    sources.pump(last ? Clock::now() : Clock::now() + std::chrono::milliseconds(10));
    if (sources.ready()) flags->ready.open();
    mixer.tick(sources.inputs(), sources.looked(), last);
    if (last) break;
  }
  // Opened even when the sources never became ready, so a waiter wakes before its limit.
  flags->ready.open();
}

}  // namespace

std::unique_ptr<AudioHandle> start_audio_capture(const std::shared_ptr<Shared>& shared, bool want_system,
                                                 bool want_mic) {
  auto flags = std::make_shared<AudioFlags>();
  std::thread thread;
  try {
    thread = std::thread(audio_capture_thread, shared, flags, want_system, want_mic);
  } catch (const std::system_error&) {
    if (want_mic) flags->mic_ok = false;
    if (want_system) flags->system_sound = false;
    flags->ready.open();
  }
  return std::make_unique<AudioHandle>(flags, std::move(thread));
}

}  // namespace vesk::recorder
