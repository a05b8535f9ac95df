#include "recorder/linux/encoder.hpp"

extern "C" {
#include <libavformat/avformat.h>
}
#include <libyuv.h>

#include <algorithm>
#include <mutex>

#include "recorder/linux/aac_sound.hpp"
#include "recorder/linux/encode_queue.hpp"
#include "recorder/linux/mp4_muxer.hpp"
#include "recorder/linux/picture_pool.hpp"
#include "recorder/linux/video_codec.hpp"

namespace vesk::recorder {

namespace {

// Up to half a second of frames wait for the encoder, within 64 MB, at least 8: a stall of the
// encoder then costs latency instead of frames.
std::size_t queue_frames(const EncoderSettings& s) {
  const auto frame_bytes = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 3 / 2;
  const std::size_t by_memory = (64U << 20U) / std::max<std::size_t>(frame_bytes, 1);
  return std::max<std::size_t>(8, std::min<std::size_t>(s.fps / 2, by_memory));
}

constexpr std::size_t kPicturesAtStart = 8;

// Pictures of the frames go to the queue, whose thread encodes them and the sound and writes the file.
class FfmpegEncoder final : public VideoEncoder {
 public:
  explicit FfmpegEncoder(const EncoderSettings& s)
      : settings_(s),
        pictures_(s.width, s.height, queue_frames(s) + 2, pictures_ahead(s.fps, queue_frames(s))),
        queue_(queue_frames(s)) {}

  // The codecs and the streams; the file is not touched yet.
  Result<void> prepare() {
    auto muxer = Mp4Muxer::open(settings_.path);
    if (!muxer) return err(muxer.error());
    muxer_.emplace(std::move(muxer.value()));
    if (auto r = open_video(); !r) return r;
    if (settings_.audio) {
      auto sound = AacSound::open(muxer_->global_headers());
      if (!sound) return err(sound.error());
      sound_.emplace(std::move(sound.value()));
      auto index = muxer_->add_stream(sound_->time_base(), {},
                                      [&](AVCodecParameters& par) { return sound_->describe(par); });
      if (!index) return err(index.error());
      sound_stream_ = index.value();
    }
    return {};
  }

  // Ahead of the first frame, what its coming would otherwise pay for, while the capture's queue
  // fills: the pictures for the encoder's first frames, and the codec's own; the first frame of the
  // recording is then made a key frame.
  Result<void> warm_up() {
    if (auto r = pictures_.fill(kPicturesAtStart); !r) return r;
    auto black = pictures_.take();
    if (!black) return err(black.error());
    auto r = video_->warm_up(*black.value());
    pictures_.give_back(std::move(black.value()));
    if (!r) return r;
    key_next_ = true;
    return {};
  }

  // Creates the file (emptying one of that name) and starts encoding.
  Result<void> start() {
    if (auto r = muxer_->start(); !r) return r;
    queue_.start([this](EncodeItem& item) { return encode(item); });
    return {};
  }

  const EncoderSettings& settings() const { return settings_; }

  Result<void> send_frame(const Frame& frame) override {
    const std::int64_t pts = stamp(frame);
    if (frame.unchanged && sent_picture_) return queue_.push_frame(Repeat{pts});
    auto taken = pictures_.take();
    if (!taken) return err(taken.error());
    FramePtr pic = std::move(taken.value());
    // The frame's top-left corner, as much of it as fits; a smaller frame has black around it.
    const int w = std::min(frame.width, settings_.width);
    const int h = std::min(frame.height, settings_.height);
    if (w < settings_.width || h < settings_.height) fill_black(*pic);
    // libyuv's "ARGB" is X11's BGRX byte order; the result is BT.601 limited range.
    libyuv::ARGBToI420(frame.pixels, frame.stride, pic->data[0], pic->linesize[0], pic->data[1],
                       pic->linesize[1], pic->data[2], pic->linesize[2], w, h);
    pic->pts = pts;
    pic->pict_type = key_next_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    key_next_ = false;
    if (auto r = queue_.push_frame(std::move(pic)); !r) return r;
    sent_picture_ = true;
    return {};
  }

  Result<void> audio_input(std::span<const std::uint8_t> bytes) override {
    if (!settings_.audio) return err("Audio encoding is disabled");
    return queue_.push_sound(Sound(bytes.begin(), bytes.end()));
  }

  Result<void> finish() override {
    Result<void> drained = queue_.close();
    if (drained) drained = drain_codecs();
    Result<void> written = muxer_->finish();
    if (!drained) return drained;
    return written;
  }

 private:
  // Its capture time since the first frame's, in the codec's time base; always rising.
  std::int64_t stamp(const Frame& frame) {
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(frame.taken.time_since_epoch()).count() / 100;
    if (!first_) first_ = ticks;
    std::int64_t pts = (ticks - *first_) * kVideoTimeBase / 10'000'000;
    if (pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    return pts;
  }

  // A hardware encoder only where one works; otherwise x264.
  Result<void> open_video() {
    video_ = open_vaapi(settings_, muxer_->global_headers());
    if (!video_) {
      auto x264 = open_x264(settings_);
      if (!x264) return err(x264.error());
      video_ = std::move(x264.value());
    }
    auto index = muxer_->add_stream({1, kVideoTimeBase}, {static_cast<int>(settings_.fps), 1},
                                    [&](AVCodecParameters& par) { return video_->describe(par); });
    if (!index) return err(index.error());
    video_stream_ = index.value();
    return {};
  }

  // On the queue's thread.
  Result<void> encode(EncodeItem& item) {
    if (auto* pic = std::get_if<FramePtr>(&item)) {
      auto r = video_->encode(**pic, last_picture_.get(), false, video_out());
      // Kept for frames that repeat it; the one it follows goes back.
      pictures_.give_back(std::exchange(last_picture_, std::move(*pic)));
      return r;
    }
    if (const auto* again = std::get_if<Repeat>(&item)) {
      last_picture_->pts = again->pts;
      last_picture_->pict_type = AV_PICTURE_TYPE_NONE;
      return video_->encode(*last_picture_, last_picture_.get(), true, video_out());
    }
    return sound_->take(std::get<Sound>(item), sound_out());
  }

  PacketOut video_out() {
    return [this](AVPacket& p) { return muxer_->write(video_stream_, p); };
  }
  PacketOut sound_out() {
    return [this](AVPacket& p) { return muxer_->write(sound_stream_, p); };
  }

  // What the codecs still hold, with the sound that did not fill a whole frame.
  Result<void> drain_codecs() {
    if (auto r = video_->flush(video_out()); !r) return r;
    if (sound_) return sound_->finish(sound_out());
    return {};
  }

  EncoderSettings settings_;
  PicturePool pictures_;
  std::optional<Mp4Muxer> muxer_;
  std::unique_ptr<VideoCodec> video_;
  std::optional<AacSound> sound_;
  int video_stream_ = 0;
  int sound_stream_ = 0;
  bool key_next_ = false;      // the next frame starts a group of pictures: frames went before it
  bool sent_picture_ = false;  // a picture was queued: a frame may repeat it
  FramePtr last_picture_;      // the queue thread's: the picture it encoded last
  std::optional<std::int64_t> first_;
  std::int64_t last_pts_ = -1;
  EncodeQueue queue_;  // last: its thread ends before what it uses goes
};

void quiet_logs() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

bool h264_available() {
  return true;  // libx264 is linked in
}

Result<std::unique_ptr<VideoEncoder>> make_ffmpeg_encoder(const EncoderSettings& settings) {
  quiet_logs();
  auto enc = std::make_unique<FfmpegEncoder>(settings);
  if (auto r = enc->prepare(); !r) return err(r.error());
  if (auto r = enc->start(); !r) return err(r.error());
  return std::unique_ptr<VideoEncoder>(std::move(enc));
}

EncoderFactory warm_ffmpeg_encoder(const EncoderSettings& expected) {
  quiet_logs();
  auto warm = std::make_shared<std::unique_ptr<FfmpegEncoder>>(std::make_unique<FfmpegEncoder>(expected));
  // A failure here is met again, with its text, when the first frame makes the encoder.
  if (!(*warm)->prepare() || !(*warm)->warm_up()) warm->reset();
  return [warm](const EncoderSettings& settings) -> Result<std::unique_ptr<VideoEncoder>> {
    std::unique_ptr<FfmpegEncoder> enc = std::move(*warm);
    if (!enc || !(settings == enc->settings())) return make_ffmpeg_encoder(settings);
    if (auto r = enc->start(); !r) return err(r.error());
    return std::unique_ptr<VideoEncoder>(std::move(enc));
  };
}

}  // namespace vesk::recorder
