// The sound of a recording: the computer's sound without our own process tree (one monitor stream
// per playing stream of any other program) and the default microphone, mixed and paced by the clock
// of the first video frame.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "recorder/recording.hpp"

namespace vesk::recorder {

struct AudioFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> mic_on{true};
  // Cleared when the sound asked for cannot be captured, at the start or later.
  std::atomic<bool> system_sound{true};
  std::atomic<bool> mic_ok{true};
};

class AudioHandle {
 public:
  AudioHandle(std::shared_ptr<AudioFlags> flags, std::thread thread)
      : flags_(std::move(flags)), thread_(std::move(thread)) {}
  ~AudioHandle() { stop(); }
  AudioHandle(const AudioHandle&) = delete;
  AudioHandle& operator=(const AudioHandle&) = delete;
  AudioFlags& flags() { return *flags_; }
  // Stops the thread and waits for it; no sound reaches the encoder afterwards.
  void stop();

 private:
  std::shared_ptr<AudioFlags> flags_;
  std::thread thread_;
};

std::unique_ptr<AudioHandle> start_audio_capture(const std::shared_ptr<Shared>& shared, bool want_system,
                                                 bool want_mic);

}  // namespace vesk::recorder
