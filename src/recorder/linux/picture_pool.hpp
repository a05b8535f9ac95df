// Pictures for the encoder's queue, kept for reuse. A new picture costs a page fault for each of its
// pages at its first write, and on a busy machine those held the capture back by 50 to 280 ms a frame.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

// Fills a planar 4:2:0 picture with black (limited range, as the recorder's colours are).
void fill_black(AVFrame& picture);

// How many pictures to keep free beyond those in use: the frames that come at `fps` while the pool's
// thread makes one (up to 280 ms on a busy machine), but never more than the queue may hold.
std::size_t pictures_ahead(std::uint32_t fps, std::size_t queue_frames);

// Planar 4:2:0 pictures of one size; taken by the capture thread, given back by the encoder's.
// Making one costs far more than filling it (a page fault for each page, and on a virtual machine
// that hands freed memory back to its host much more), so the pool grows only as far as the
// recording needs: it keeps some free beyond those in use, and makes them on a thread of its own as
// soon as they are taken, so that the capture finds one ready.
class PicturePool {
 public:
  // Keeps at most `keep` pictures for reuse, `ahead` of them free once the recording takes them.
  PicturePool(int width, int height, std::size_t keep, std::size_t ahead);
  ~PicturePool();
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;
  // Makes `count` pictures now, on this thread, and writes every page of them. The pool's thread
  // makes more only once pictures are taken.
  Result<void> fill(std::size_t count);
  // A kept picture, or, when none is free, a new one.
  Result<FramePtr> take();
  // Kept unless the encoder still holds a reference to its buffers, or enough are kept.
  void give_back(FramePtr picture);
  // Pictures free now, and made and not yet dropped.
  std::size_t spare();
  std::size_t made();

 private:
  Result<FramePtr> make();
  bool wants_more() const;  // under the lock
  void grow();              // the pool's thread

  int width_;
  int height_;
  std::size_t keep_;
  std::size_t ahead_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::vector<FramePtr> free_;
  std::size_t live_ = 0;  // pictures made and not yet dropped
  bool taken_ = false;    // the recording has begun to take them: from then on some are kept free
  bool stopping_ = false;
  std::thread grower_;
};

}  // namespace vesk::recorder
