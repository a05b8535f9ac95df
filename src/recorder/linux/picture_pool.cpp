#include "recorder/linux/picture_pool.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <string>

namespace vesk::recorder {

Result<FramePtr> PicturePool::make() {
  FramePtr pic(av_frame_alloc());
  if (!pic) return err("FFmpeg error: out of memory");
  pic->format = AV_PIX_FMT_YUV420P;
  pic->width = width_;
  pic->height = height_;
  if (int e = av_frame_get_buffer(pic.get(), 0); e < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(e, text, sizeof text);
    return err("FFmpeg error: " + std::string(text));
  }
  const std::lock_guard lock(mutex_);
  ++live_;
  return pic;
}

Result<void> PicturePool::fill(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto pic = make();
    if (!pic) return err(pic.error());
    AVFrame* f = pic.value().get();
    std::memset(f->data[0], 16, static_cast<std::size_t>(f->linesize[0]) * height_);
    std::memset(f->data[1], 128, static_cast<std::size_t>(f->linesize[1]) * ((height_ + 1) / 2));
    std::memset(f->data[2], 128, static_cast<std::size_t>(f->linesize[2]) * ((height_ + 1) / 2));
    give_back(std::move(pic.value()));
  }
  return {};
}

namespace {
// Beyond the most in use at once: what a stall a little longer than any before takes.
constexpr std::size_t kSpare = 4;
}  // namespace

bool PicturePool::complete() {
  const std::lock_guard lock(mutex_);
  return live_ >= std::min(keep_, peak_ + kSpare);
}

void PicturePool::top_up() {
  if (complete()) return;
  if (fill(1)) return;
  const std::lock_guard lock(mutex_);
  keep_ = live_;  // out of memory: the pictures there are will do
}

Result<FramePtr> PicturePool::take() {
  {
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      FramePtr pic = std::move(free_.back());
      free_.pop_back();
      peak_ = std::max(peak_, live_ - free_.size());
      return pic;
    }
  }
  auto pic = make();
  const std::lock_guard lock(mutex_);
  peak_ = std::max(peak_, live_ - free_.size());
  return pic;
}

void PicturePool::give_back(FramePtr picture) {
  if (!picture) return;
  const std::lock_guard lock(mutex_);
  if (av_frame_is_writable(picture.get()) != 0 && free_.size() < keep_) {
    free_.push_back(std::move(picture));
  } else {
    --live_;
  }
}

}  // namespace vesk::recorder
