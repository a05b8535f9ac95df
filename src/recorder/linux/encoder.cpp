#include "recorder/linux/encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}
#include <libyuv.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <variant>
#include <vector>

#include "recorder/linux/block_map.hpp"
#include "recorder/linux/picture_pool.hpp"
#include "recorder/linux/x264_video.hpp"

namespace vesk::recorder {

namespace {

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

std::string ffmpeg_error(int code) {
  return "FFmpeg error: " + av_text(code);
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
struct OutputFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb != nullptr) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

constexpr int kTimeBase = 90'000;
constexpr int kRate = 48'000;
// Pictures waiting for the encoder. A busy machine stalls it now and then for a few hundred ms (and
// its first frames are slow): the queue rides that out instead of holding the capture back, which
// would give places up. Up to half a second of frames, within 64 MB, at least 8.
std::size_t queue_frames(const EncoderSettings& s) {
  const auto frame_bytes = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 3 / 2;
  const std::size_t by_memory = (64U << 20U) / std::max<std::size_t>(frame_bytes, 1);
  return std::max<std::size_t>(8, std::min<std::size_t>(s.fps / 2, by_memory));
}

constexpr std::size_t kPicturesAtStart = 8;
constexpr int kRehearsals = 2;

// The colours as libyuv gives them: BT.601, limited range.
constexpr AVColorRange kRange = AVCOL_RANGE_MPEG;
constexpr AVColorSpace kMatrix = AVCOL_SPC_SMPTE170M;
constexpr AVColorPrimaries kPrimaries = AVCOL_PRI_SMPTE170M;
constexpr AVColorTransferCharacteristic kTransfer = AVCOL_TRC_SMPTE170M;

Planes planes_of(const AVFrame& pic) {
  return {{pic.data[0], pic.data[1], pic.data[2]}, {pic.linesize[0], pic.linesize[1], pic.linesize[2]}};
}

// A VA-API device, when this machine has a render node that works.
BufferPtr vaapi_device() {
  AVBufferRef* dev = nullptr;
  if (avcodec_find_encoder_by_name("h264_vaapi") == nullptr) return nullptr;
  if (av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) return nullptr;
  return BufferPtr(dev);
}

class FfmpegEncoder final : public VideoEncoder {
 public:
  explicit FfmpegEncoder(const EncoderSettings& s)
      : settings_(s), queue_frames_(queue_frames(s)), pictures_(s.width, s.height, queue_frames_ + 2) {}

  ~FfmpegEncoder() override {
    if (worker_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        closed_ = true;
      }
      wake_.notify_all();
      worker_.join();
    }
  }

  // The codecs and the streams; the file is not touched yet.
  Result<void> prepare() {
    AVFormatContext* raw = nullptr;
    if (int e = avformat_alloc_output_context2(&raw, nullptr, "mp4", settings_.path.c_str()); e < 0) {
      return err(ffmpeg_error(e));
    }
    out_.reset(raw);
    if (auto r = open_video(); !r) return r;
    if (settings_.audio) {
      if (auto r = open_audio(); !r) return r;
    }
    packet_.reset(av_packet_alloc());
    return {};
  }

  // Ahead of the first frame, what its coming would otherwise pay for, while the capture's queue
  // fills: the pictures for the encoder's first frames; and x264's own, which it makes at its first
  // frames (0.2 to 0.5 s each on a loaded machine). Black frames go through it, their packets
  // dropped, and the first frame of the recording is made a key frame.
  Result<void> warm_up() {
    if (auto r = pictures_.fill(kPicturesAtStart); !r) return r;
    if (hw_) return {};
    for (int i = 0; i < kRehearsals; ++i) {
      auto pic = pictures_.take();
      if (!pic) return err(pic.error());
      // Before the recording's first stamp, 0.
      const auto packet = x264_->encode(planes_of(*pic.value()), i - kRehearsals, false, {});
      pictures_.give_back(std::move(pic.value()));
      if (!packet) return err(packet.error());
    }
    key_next_ = true;
    return {};
  }

  // Creates the file (emptying one of that name) and starts encoding.
  Result<void> start() {
    if (int e = avio_open(&out_->pb, settings_.path.c_str(), AVIO_FLAG_WRITE); e < 0) {
      return err("I/O error: " + av_text(e));
    }
    // Fragments of at most a second, each with its own index, so that what is on disk always plays
    // (a kill loses only the last moments) and finishing only closes the last one: no rewrite.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&opts, "frag_duration", "1000000", 0);
    out_->flush_packets = 1;  // a fragment goes to the file as soon as it is complete
    const int e = avformat_write_header(out_.get(), &opts);
    av_dict_free(&opts);
    if (e < 0) return err(ffmpeg_error(e));
    worker_ = std::thread([this] { run(); });
    return {};
  }

  const EncoderSettings& settings() const { return settings_; }

  Result<void> send_frame(const Frame& frame) override {
    const std::int64_t pts = stamp(frame);
    if (frame.unchanged && sent_picture_) return queue(Repeat{pts});
    auto taken = pictures_.take();
    if (!taken) return err(taken.error());
    FramePtr pic = std::move(taken.value());
    const int w = std::min(frame.width, settings_.width);
    const int h = std::min(frame.height, settings_.height);
    if (w < settings_.width || h < settings_.height) {  // smaller frame: black around it
      std::memset(pic->data[0], 16, static_cast<std::size_t>(pic->linesize[0]) * settings_.height);
      std::memset(pic->data[1], 128, static_cast<std::size_t>(pic->linesize[1]) * (settings_.height / 2));
      std::memset(pic->data[2], 128, static_cast<std::size_t>(pic->linesize[2]) * (settings_.height / 2));
    }
    // libyuv's "ARGB" is X11's BGRX byte order; the result is BT.601 limited range.
    libyuv::ARGBToI420(frame.pixels, frame.stride, pic->data[0], pic->linesize[0], pic->data[1],
                       pic->linesize[1], pic->data[2], pic->linesize[2], w, h);
    pic->pts = pts;
    pic->pict_type = key_next_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    key_next_ = false;
    if (auto r = queue(std::move(pic)); !r) return r;
    sent_picture_ = true;
    return {};
  }

  Result<void> audio_input(std::span<const std::uint8_t> bytes) override {
    if (!settings_.audio) return err("Audio encoding is disabled");
    std::unique_lock lock(mutex_);
    if (failed_) return err(*failure_);
    if (closed_) return err("Failed to send audio: sending on a closed channel");
    queue_.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    lock.unlock();
    wake_.notify_one();
    return {};
  }

  Result<void> finish() override {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    Result<void> drained = failed_ ? err(*failure_) : drain_codecs();
    // The last fragment is closed after a failure too, so that everything written plays.
    const int trailer = av_write_trailer(out_.get());
    const int closed = avio_closep(&out_->pb);
    if (!drained) return drained;
    if (trailer < 0) return err("I/O error: " + av_text(trailer));
    if (closed < 0) return err("I/O error: " + av_text(closed));
    return {};
  }

 private:
  // A frame whose picture is the one before it again, at its own time.
  struct Repeat {
    std::int64_t pts;
  };
  using Item = std::variant<FramePtr, Repeat, std::vector<std::uint8_t>>;

  // Its capture time since the first frame's, in the codec's time base; always rising.
  std::int64_t stamp(const Frame& frame) {
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(frame.taken.time_since_epoch()).count() / 100;
    if (!first_) first_ = ticks;
    std::int64_t pts = (ticks - *first_) * kTimeBase / 10'000'000;
    if (pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    return pts;
  }

  // Waits for room in the queue, which counts frames only.
  Result<void> queue(Item frame) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return video_queued_ < queue_frames_ || failed_ || closed_; });
    if (failed_) return err(*failure_);
    if (closed_) return err("Failed to send frame: sending on a closed channel");
    queue_.emplace_back(std::move(frame));
    ++video_queued_;
    lock.unlock();
    wake_.notify_one();
    return {};
  }

  Result<void> open_video() {
    // A hardware encoder only where one works; otherwise libx264.
    if (BufferPtr device = vaapi_device(); device && open_vaapi(device.get())) return add_video_stream();
    video_.reset();
    hw_ = false;
    auto x264 = X264Video::open(settings_, kTimeBase);
    if (!x264) return err(x264.error());
    x264_.emplace(std::move(x264.value()));
    return add_x264_stream();
  }

  AVCodecContext* new_video_context(const AVCodec* codec) {
    video_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = video_.get();
    c->width = settings_.width;
    c->height = settings_.height;
    c->time_base = {1, kTimeBase};
    c->framerate = {static_cast<int>(settings_.fps), 1};
    c->sample_aspect_ratio = {1, 1};
    c->gop_size = static_cast<int>(settings_.fps) * 2;  // a keyframe every 2 s
    c->max_b_frames = 0;
    c->color_range = kRange;
    c->colorspace = kMatrix;
    c->color_primaries = kPrimaries;
    c->color_trc = kTransfer;
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return c;
  }

  bool open_vaapi(AVBufferRef* device) {
    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (codec == nullptr) return false;
    AVCodecContext* c = new_video_context(codec);
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    c->bit_rate = settings_.bitrate;
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (frames == nullptr) return false;
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = c->width;
    fc->height = c->height;
    fc->initial_pool_size = 8;
    if (av_hwframe_ctx_init(frames) < 0) {
      av_buffer_unref(&frames);
      return false;
    }
    c->hw_frames_ctx = frames;
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    hw_ = true;
    return true;
  }

  Result<void> add_video_stream() {
    video_stream_ = avformat_new_stream(out_.get(), nullptr);
    video_stream_->time_base = video_->time_base;
    video_stream_->avg_frame_rate = video_->framerate;
    avcodec_parameters_from_context(video_stream_->codecpar, video_.get());
    return {};
  }

  // x264's stream: its parameter sets are the extradata, which the muxer writes as the file's avcC.
  Result<void> add_x264_stream() {
    const std::vector<std::uint8_t> headers = x264_->headers();
    if (headers.empty()) return err("x264 error: no stream headers");
    video_stream_ = avformat_new_stream(out_.get(), nullptr);
    video_stream_->time_base = {1, kTimeBase};
    video_stream_->avg_frame_rate = {static_cast<int>(settings_.fps), 1};
    AVCodecParameters* par = video_stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->format = AV_PIX_FMT_YUV420P;
    par->width = settings_.width;
    par->height = settings_.height;
    par->sample_aspect_ratio = {1, 1};
    par->color_range = kRange;
    par->color_space = kMatrix;
    par->color_primaries = kPrimaries;
    par->color_trc = kTransfer;
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return err("FFmpeg error: out of memory");
    std::memcpy(par->extradata, headers.data(), headers.size());
    par->extradata_size = static_cast<int>(headers.size());
    return {};
  }

  Result<void> open_audio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return err("FFmpeg error: no AAC encoder");
    audio_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = audio_.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = kRate;
    c->bit_rate = 160'000;
    av_channel_layout_default(&c->ch_layout, 2);
    c->time_base = {1, kRate};
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int e = avcodec_open2(c, codec, nullptr); e < 0) return err(ffmpeg_error(e));
    audio_stream_ = avformat_new_stream(out_.get(), nullptr);
    audio_stream_->time_base = c->time_base;
    avcodec_parameters_from_context(audio_stream_->codecpar, c);
    return {};
  }

  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
        if (!std::holds_alternative<std::vector<std::uint8_t>>(item)) --video_queued_;
      }
      room_.notify_one();
      Result<void> r{};
      if (auto* pic = std::get_if<FramePtr>(&item)) {
        r = encode_video(pic->get(), false);
        // Kept for frames that repeat it; the one it follows goes back.
        pictures_.give_back(std::exchange(last_picture_, std::move(*pic)));
      } else if (const auto* again = std::get_if<Repeat>(&item)) {
        last_picture_->pts = again->pts;
        last_picture_->pict_type = AV_PICTURE_TYPE_NONE;
        r = encode_video(last_picture_.get(), true);
      } else {
        r = take_audio(std::get<std::vector<std::uint8_t>>(item));
      }
      if (!r) {
        const std::lock_guard lock(mutex_);
        failure_ = r.error();
        failed_ = true;
        room_.notify_all();
        return;
      }
    }
  }

  // `repeat`: the picture is the one encoded last, again.
  Result<void> encode_video(AVFrame* pic, bool repeat) {
    return hw_ ? encode_hw(*pic) : encode_x264(*pic, repeat);
  }

  // The hardware encoder takes NV12 in frames of its own.
  Result<void> encode_hw(const AVFrame& pic) {
    FramePtr nv12(av_frame_alloc());
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = pic.width;
    nv12->height = pic.height;
    if (int e = av_frame_get_buffer(nv12.get(), 0); e < 0) return err(ffmpeg_error(e));
    libyuv::I420ToNV12(pic.data[0], pic.linesize[0], pic.data[1], pic.linesize[1], pic.data[2],
                       pic.linesize[2], nv12->data[0], nv12->linesize[0], nv12->data[1], nv12->linesize[1],
                       pic.width, pic.height);
    FramePtr hw(av_frame_alloc());
    if (int e = av_hwframe_get_buffer(video_->hw_frames_ctx, hw.get(), 0); e < 0) return err(ffmpeg_error(e));
    if (int e = av_hwframe_transfer_data(hw.get(), nv12.get(), 0); e < 0) return err(ffmpeg_error(e));
    hw->pts = pic.pts;
    if (int e = avcodec_send_frame(video_.get(), hw.get()); e < 0) return err(ffmpeg_error(e));
    if (int e = drain(video_.get(), video_stream_); e < 0) return err(ffmpeg_error(e));
    return {};
  }

  // x264 is told which blocks stayed as they were: every one of a repeat, else those that are the same
  // as in the picture encoded last.
  Result<void> encode_x264(const AVFrame& pic, bool repeat) {
    const Planes now = planes_of(pic);
    if (repeat) {
      std::fill(unchanged_.begin(), unchanged_.end(), 1);
    } else if (last_picture_) {
      unchanged_blocks(now, planes_of(*last_picture_), settings_.width, settings_.height, unchanged_);
    } else {
      unchanged_.clear();
    }
    auto packet = x264_->encode(now, pic.pts, pic.pict_type == AV_PICTURE_TYPE_I, unchanged_);
    if (!packet) return err(packet.error());
    return write_h264(packet.value());
  }

  Result<void> write_h264(const std::optional<H264Packet>& h264) {
    if (!h264) return {};
    if (int e = av_new_packet(packet_.get(), static_cast<int>(h264->bytes.size())); e < 0)
      return err(ffmpeg_error(e));
    std::memcpy(packet_->data, h264->bytes.data(), h264->bytes.size());
    packet_->pts = h264->pts;
    packet_->dts = h264->dts;
    packet_->duration = kTimeBase / static_cast<int>(settings_.fps);
    if (h264->key) packet_->flags |= AV_PKT_FLAG_KEY;
    packet_->stream_index = video_stream_->index;
    av_packet_rescale_ts(packet_.get(), {1, kTimeBase}, video_stream_->time_base);
    if (int e = av_interleaved_write_frame(out_.get(), packet_.get()); e < 0) return err(ffmpeg_error(e));
    return {};
  }

  Result<void> take_audio(const std::vector<std::uint8_t>& bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return encode_pending_audio(false);
  }

  // Whole AAC frames from the pending samples; at the end also the rest, padded with silence.
  Result<void> encode_pending_audio(bool last) {
    const auto frame_size = static_cast<std::size_t>(audio_->frame_size > 0 ? audio_->frame_size : 1024);
    const std::size_t block = frame_size * 4;
    std::size_t used = 0;
    while (pending_.size() - used >= block || (last && pending_.size() > used)) {
      const std::size_t frames = std::min(frame_size, (pending_.size() - used) / 4);
      FramePtr f(av_frame_alloc());
      f->format = AV_SAMPLE_FMT_FLTP;
      f->sample_rate = kRate;
      f->nb_samples = static_cast<int>(frame_size);
      av_channel_layout_copy(&f->ch_layout, &audio_->ch_layout);
      if (int e = av_frame_get_buffer(f.get(), 0); e < 0) return err(ffmpeg_error(e));
      auto* left = reinterpret_cast<float*>(f->data[0]);
      auto* right = reinterpret_cast<float*>(f->data[1]);
      for (std::size_t i = 0; i < frame_size; ++i) {
        if (i < frames) {
          const std::uint8_t* p = pending_.data() + used + i * 4;
          left[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0F;
          right[i] = static_cast<float>(static_cast<std::int16_t>(p[2] | (p[3] << 8))) / 32768.0F;
        } else {
          left[i] = right[i] = 0.0F;
        }
      }
      f->pts = static_cast<std::int64_t>(audio_samples_);
      audio_samples_ += frame_size;
      used += frames * 4;
      if (int e = avcodec_send_frame(audio_.get(), f.get()); e < 0) return err(ffmpeg_error(e));
      if (int e = drain(audio_.get(), audio_stream_); e < 0) return err(ffmpeg_error(e));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return {};
  }

  int drain(AVCodecContext* c, AVStream* stream) {
    for (;;) {
      int e = avcodec_receive_packet(c, packet_.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) return e;
      if (c == video_.get() && packet_->duration == 0)
        packet_->duration = kTimeBase / static_cast<int>(settings_.fps);
      av_packet_rescale_ts(packet_.get(), c->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      e = av_interleaved_write_frame(out_.get(), packet_.get());
      if (e < 0) return e;
    }
  }

  // What the codecs still hold, with the sound that did not fill a whole frame.
  Result<void> drain_codecs() {
    if (auto r = flush_video(); !r) return r;
    if (!audio_) return {};
    if (auto r = encode_pending_audio(true); !r) return r;
    if (int e = flush(audio_.get(), audio_stream_); e < 0) return err(ffmpeg_error(e));
    return {};
  }

  Result<void> flush_video() {
    if (hw_) {
      if (int e = flush(video_.get(), video_stream_); e < 0) return err(ffmpeg_error(e));
      return {};
    }
    for (;;) {
      auto packet = x264_->flush();
      if (!packet) return err(packet.error());
      if (!packet.value()) return {};
      if (auto r = write_h264(packet.value()); !r) return r;
    }
  }

  int flush(AVCodecContext* c, AVStream* stream) {
    if (int e = avcodec_send_frame(c, nullptr); e < 0 && e != AVERROR_EOF) return e;
    return drain(c, stream);
  }

  EncoderSettings settings_;
  std::size_t queue_frames_;
  PicturePool pictures_;
  OutputPtr out_;
  CodecPtr video_;                       // the hardware encoder
  std::optional<X264Video> x264_;        // else this
  std::vector<std::uint8_t> unchanged_;  // what x264 is told of the blocks of the picture it encodes
  CodecPtr audio_;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  PacketPtr packet_;
  bool hw_ = false;
  bool key_next_ = false;      // the next frame starts a group of pictures: frames went before it
  bool sent_picture_ = false;  // a picture was queued: a frame may repeat it
  FramePtr last_picture_;      // the encoder thread's: the picture it encoded last
  std::optional<std::int64_t> first_;
  std::int64_t last_pts_ = -1;
  std::vector<std::uint8_t> pending_;
  std::uint64_t audio_samples_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  std::size_t video_queued_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  std::optional<std::string> failure_;
  std::thread worker_;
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
