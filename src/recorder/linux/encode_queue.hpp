// What waits for the encoder, and the thread that hands it on, one item at a time. A busy machine
// stalls the encoder now and then for a few hundred ms (and its first frames are slow): the queue rides
// that out instead of holding the capture back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

// A frame whose picture is the one before it again, at its own time.
struct Repeat {
  std::int64_t pts;
};
// Signed 16-bit little-endian stereo.
using Sound = std::vector<std::uint8_t>;
// A frame: a new picture, or the one before it again.
using FrameItem = std::variant<FramePtr, Repeat>;
using EncodeItem = std::variant<FramePtr, Repeat, Sound>;

class EncodeQueue {
 public:
  // Holds at most `frames` frames (pictures and repeats); sound is not counted.
  explicit EncodeQueue(std::size_t frames) : frames_(frames) {}
  ~EncodeQueue();
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // Starts the thread, which hands each item to `handler` until one fails.
  using Handler = std::function<Result<void>(EncodeItem&)>;
  void start(Handler handler);
  // Waits for room. Fails once the handler has failed, with its text, or once the queue is closed.
  Result<void> push_frame(FrameItem frame);
  Result<void> push_sound(Sound sound);
  // No more items: waits until the thread has handed on every one. The handler's failure, if any.
  Result<void> close();

 private:
  void run();

  std::size_t frames_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<EncodeItem> items_;
  std::size_t frames_queued_ = 0;
  bool closed_ = false;
  std::optional<std::string> failure_;
  std::thread worker_;
};

}  // namespace vesk::recorder
