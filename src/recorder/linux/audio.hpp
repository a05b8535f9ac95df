// The sound of a recording: the computer's sound without our own process tree (one monitor stream
// per playing stream of any other program) and the default microphone, mixed and paced by the clock
// of the first video frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "recorder/recording.hpp"

namespace vesk::recorder {

// Opened once; waiters wake then, or at their limit.
class Latch {
 public:
  void open();
  // Whether it opened within the limit.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct AudioFlags {
  std::atomic<bool> stop{false};
  // The microphone switch: off, a recording that records the microphone leaves it out of the mix.
  std::atomic<bool> mic_on{true};
  // When it was last thrown (steady clock ticks, 0 before), so that the mix counts the switch from
  // then and not from when the sound thread comes to see it.
  std::atomic<Clock::rep> mic_thrown{0};
  void throw_mic(bool on, Clock::time_point at = Clock::now()) {
    mic_thrown = at.time_since_epoch().count();  // before the switch: whoever sees it sees its time
    mic_on = on;
  }
  // Cleared when the computer sound asked for cannot be captured.
  std::atomic<bool> system_sound{true};
  // Cleared when the microphone asked for cannot be captured.
  std::atomic<bool> mic_ok{true};
  // Opens once the sources that were there at the start deliver sound, or cannot.
  Latch ready;
};

class AudioHandle {
 public:
  AudioHandle(std::shared_ptr<AudioFlags> flags, std::thread thread)
      : flags_(std::move(flags)), thread_(std::move(thread)) {}
  ~AudioHandle() { stop(); }
  AudioHandle(const AudioHandle&) = delete;
  AudioHandle& operator=(const AudioHandle&) = delete;
  AudioFlags& flags() { return *flags_; }
  // Waits until the sound that plays now reaches the recorder, at most `limit`; gives whether it did.
  bool wait_ready(std::chrono::milliseconds limit) { return flags_->ready.wait_for(limit); }
  // Stops the thread and waits for it; no sound reaches the encoder afterwards.
  void stop();

 private:
  std::shared_ptr<AudioFlags> flags_;
  std::thread thread_;
};

std::unique_ptr<AudioHandle> start_audio_capture(const std::shared_ptr<Shared>& shared, bool want_system,
                                                 bool want_mic);

}  // namespace vesk::recorder
