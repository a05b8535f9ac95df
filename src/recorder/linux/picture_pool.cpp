/*
 * Keeps 4:2:0 frames of one size for reuse between the thread that takes them and the thread that
 * gives them back, with the free list and counts guarded by one mutex. A thread started by the
 * constructor sleeps until take has been called and fewer than `ahead_` frames are free while
 * fewer than `keep_` exist, then makes and blackens one outside the lock. The destructor stops and
 * joins that thread.
 */
#include "recorder/linux/picture_pool.hpp"

#include <algorithm>
#include <cstring>

namespace vesk::recorder {

namespace {
// What making a picture took on a busy machine, at the most.
constexpr std::uint64_t kMakingMs = 280;
}  // namespace

std::size_t pictures_ahead(std::uint32_t fps, std::size_t queue_frames) {
  // Rounds up: at 30 fps, 30 × 280 + 999 = 9399, and 9399 / 1000 gives 9 frames.
  const auto frames = static_cast<std::size_t>((std::uint64_t{fps} * kMakingMs + 999) / 1000);
  return std::clamp<std::size_t>(frames, 1, std::max<std::size_t>(queue_frames, 1));
}

void fill_black(AVFrame& f) {
  // Odd heights round up, so 1081 rows give 541 chroma rows.
  const auto chroma_rows = static_cast<std::size_t>((f.height + 1) / 2);
  std::memset(f.data[0], 16, static_cast<std::size_t>(f.linesize[0]) * f.height);
  std::memset(f.data[1], 128, static_cast<std::size_t>(f.linesize[1]) * chroma_rows);
  std::memset(f.data[2], 128, static_cast<std::size_t>(f.linesize[2]) * chroma_rows);
}

// grower_ is the last member, so its thread starts only after the others are initialised.
PicturePool::PicturePool(int width, int height, std::size_t keep, std::size_t ahead)
    : width_(width), height_(height), keep_(keep), ahead_(ahead), grower_([this] { grow(); }) {}

PicturePool::~PicturePool() {
  {
    // Set under the lock so the waiting predicate cannot miss it between its check and its wait.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  grower_.join();
}

Result<FramePtr> PicturePool::make() {
  FramePtr pic(av_frame_alloc());
  if (!pic) return err("FFmpeg error: out of memory");
  pic->format = AV_PIX_FMT_YUV420P;
  pic->width = width_;
  pic->height = height_;
  if (int e = av_frame_get_buffer(pic.get(), 0); e < 0) return err(ffmpeg_error(e));
  const std::lock_guard lock(mutex_);
  ++live_;
  return pic;
}

Result<void> PicturePool::fill(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto pic = make();
    if (!pic) return err(pic.error());
    fill_black(*pic.value());  // every page written, so that no frame pays for it later
    give_back(std::move(pic.value()));
  }
  return {};
}

bool PicturePool::wants_more() const {
  return taken_ && free_.size() < ahead_ && live_ < keep_;
}

void PicturePool::grow() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stopping_ || wants_more(); });
    if (stopping_) return;
    // Unlocked while allocating, so take and give_back never wait on page faults.
    lock.unlock();
    auto pic = make();
    if (pic) fill_black(*pic.value());
    lock.lock();
    if (pic) {
      free_.push_back(std::move(pic.value()));
    } else {
      // Makes live_ < keep_ false, so the thread stops asking for more and give_back keeps no more
      // than now exist.
      keep_ = live_;  // out of memory: the pictures there are will do
    }
  }
}

Result<FramePtr> PicturePool::take() {
  {
    const std::lock_guard lock(mutex_);
    taken_ = true;
    if (!free_.empty()) {
      FramePtr pic = std::move(free_.back());
      free_.pop_back();
      if (wants_more()) wanted_.notify_one();
      return pic;
    }
  }
  wanted_.notify_one();
  return make();  // a stall longer than the pool's thread could make up for
}

void PicturePool::give_back(FramePtr picture) {
  if (!picture) return;
  const std::lock_guard lock(mutex_);
  // A frame still referenced elsewhere is not writable, and reusing it would overwrite data in
  // use.
  if (av_frame_is_writable(picture.get()) != 0 && free_.size() < keep_) {
    free_.push_back(std::move(picture));
  } else {
    --live_;
  }
}

std::size_t PicturePool::spare() {
  const std::lock_guard lock(mutex_);
  return free_.size();
}

std::size_t PicturePool::made() {
  const std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace vesk::recorder
