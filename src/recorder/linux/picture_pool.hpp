// Pictures for the encoder's queue, kept for reuse. A new picture costs a page fault for each of its
// pages at its first write, and on a busy machine those held the capture back by 50 to 280 ms a frame.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/result.hpp"

namespace vesk::recorder {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Planar 4:2:0 pictures of one size; taken by the capture thread, given back by the encoder's.
// Making one costs far more than filling it (a page fault for each page, and on a virtual machine
// that hands freed memory back to its host much more), so the pool grows only as far as the
// recording has needed: a few spare beyond the most that were ever in use at once.
class PicturePool {
 public:
  // Keeps at most `keep` pictures for reuse.
  PicturePool(int width, int height, std::size_t keep) : width_(width), height_(height), keep_(keep) {}
  // Makes `count` pictures now and writes every page of them, so that no frame pays for it later.
  Result<void> fill(std::size_t count);
  // Whether there are the spare pictures that the most in use so far calls for (or no more can be
  // made).
  bool complete();
  // Makes and writes one more picture while the pool is not complete; for a thread that has time.
  void top_up();
  // A kept picture, or a new one when none is free.
  Result<FramePtr> take();
  // Kept unless the encoder still holds a reference to its buffers, or enough are kept.
  void give_back(FramePtr picture);

 private:
  Result<FramePtr> make();

  int width_;
  int height_;
  std::size_t keep_;
  std::mutex mutex_;
  std::vector<FramePtr> free_;
  std::size_t live_ = 0;  // pictures made and not yet dropped
  std::size_t peak_ = 0;  // the most taken and not given back at any one time
};

}  // namespace vesk::recorder
