/*
 * A bounded queue between one pushing thread and the worker started by start(). push_frame blocks
 * while `frames_` frames wait, but push_sound never blocks. run pops each item under mutex_ and
 * calls the handler outside the lock. A handler failure is stored in failure_, wakes any blocked
 * pusher and ends the worker. close marks the queue closed, lets run empty what is left, joins the
 * worker and returns that failure.
 */
#include "recorder/linux/encode_queue.hpp"

namespace vesk::recorder {

EncodeQueue::~EncodeQueue() {
  (void)close();
}

void EncodeQueue::start(Handler handler) {
  handler_ = std::move(handler);
  worker_ = std::thread([this] { run(); });
}

Result<void> EncodeQueue::push_frame(FrameItem frame) {
  std::unique_lock lock(mutex_);
  // Waking on failure or close as well keeps a blocked capture thread from waiting forever on a
  // worker that has stopped.
  room_.wait(lock, [&] { return frames_queued_ < frames_ || failure_ || closed_; });
  if (failure_) return err(*failure_);
  if (closed_) return err("Failed to send frame: sending on a closed channel");
  items_.push_back(std::visit([](auto& f) { return EncodeItem(std::move(f)); }, frame));
  ++frames_queued_;
  lock.unlock();
  wake_.notify_one();
  return {};
}

Result<void> EncodeQueue::push_sound(Sound sound) {
  std::unique_lock lock(mutex_);
  if (failure_) return err(*failure_);
  if (closed_) return err("Failed to send audio: sending on a closed channel");
  items_.emplace_back(std::move(sound));
  lock.unlock();
  wake_.notify_one();
  return {};
}

Result<void> EncodeQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  room_.notify_all();
  // close also runs from the destructor after an explicit close; the joinable check makes that
  // second call only report failure_ again.
  if (worker_.joinable()) worker_.join();
  if (failure_) return err(*failure_);
  return {};
}

void EncodeQueue::run() {
  for (;;) {
    EncodeItem item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !items_.empty() || closed_; });
      // The worker returns only when the queue is closed and empty, so close hands on every queued
      // item unless the handler fails first.
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
      if (!std::holds_alternative<Sound>(item)) --frames_queued_;
    }
    room_.notify_one();
    if (auto r = handler_(item); !r) {
      const std::lock_guard lock(mutex_);
      failure_ = r.error();
      room_.notify_all();
      return;
    }
  }
}

}  // namespace vesk::recorder
