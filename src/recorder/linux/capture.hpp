// The capture thread of one recording: grabs a screen (XShm) or a window (its Composite pixmap, so
// covered parts stay whole) at the frame rate and hands each picture to the Capturer.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "recorder/recording.hpp"

namespace vesk::recorder {

struct CaptureTarget {
  SourceKind kind;
  std::uint64_t handle;  // the monitor's name atom, or the window id
};

class CaptureControl {
 public:
  CaptureControl(std::shared_ptr<std::atomic<bool>> halt, std::thread thread)
      : halt_(std::move(halt)), thread_(std::move(thread)) {}
  ~CaptureControl() { stop(); }
  CaptureControl(const CaptureControl&) = delete;
  CaptureControl& operator=(const CaptureControl&) = delete;
  // Halts the capture and waits for its thread; no frame reaches the encoder afterwards.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> halt_;
  std::thread thread_;
};

// Starts the capture thread and waits for its set-up, which includes `warm` when given. The error is
// the display text.
Result<std::unique_ptr<CaptureControl>> start_capture(const CaptureTarget& target, CaptureArgs args,
                                                      EncoderFactory factory, EncoderWarmer warm = {});

}  // namespace vesk::recorder
