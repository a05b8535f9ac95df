// H.264 on a graphics card through VA-API, where this machine has a render node that works.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}
#include <libyuv.h>

#include "recorder/linux/colour.hpp"
#include "recorder/linux/video_codec.hpp"

namespace vesk::recorder {

namespace {

constexpr const char* kName = "h264_vaapi";

// Null when ffmpeg has no h264_vaapi encoder, or when no VA-API device opens; with no device
// named, ffmpeg uses its default one. The encoder is checked first, so no device is opened when it
// is absent.
BufferPtr vaapi_device() {
  AVBufferRef* dev = nullptr;
  if (avcodec_find_encoder_by_name(kName) == nullptr) return nullptr;
  if (av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) return nullptr;
  return BufferPtr(dev);
}

class VaapiVideo final : public VideoCodec {
 public:
  VaapiVideo(CodecPtr codec, PacketPtr packet, std::uint32_t fps)
      : codec_(std::move(codec)), packet_(std::move(packet)), fps_(fps) {}

  Result<void> describe(AVCodecParameters& par) override {
    if (int e = avcodec_parameters_from_context(&par, codec_.get()); e < 0) return err(ffmpeg_error(e));
    return {};
  }

  // This encoder needs no warming, so the black picture is ignored.
  Result<void> warm_up(const AVFrame&) override { return {}; }

  // The hardware encoder takes NV12 in frames of its own.
  Result<void> encode(const AVFrame& pic, const AVFrame*, bool, const PacketOut& out) override {
    // Each picture gets a new NV12 frame and a surface from the hardware pool. Both are freed on
    // return, after avcodec_send_frame has taken its own reference.
    FramePtr nv12(av_frame_alloc());
    FramePtr hw(av_frame_alloc());
    if (!nv12 || !hw) return err("FFmpeg error: out of memory");
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = pic.width;
    nv12->height = pic.height;
    if (int e = av_frame_get_buffer(nv12.get(), 0); e < 0) return err(ffmpeg_error(e));
    // On the processor, the I420 U and V planes are interleaved into NV12's single chroma plane
    // before the upload.
    libyuv::I420ToNV12(pic.data[0], pic.linesize[0], pic.data[1], pic.linesize[1], pic.data[2],
                       pic.linesize[2], nv12->data[0], nv12->linesize[0], nv12->data[1], nv12->linesize[1],
                       pic.width, pic.height);
    if (int e = av_hwframe_get_buffer(codec_->hw_frames_ctx, hw.get(), 0); e < 0) return err(ffmpeg_error(e));
    if (int e = av_hwframe_transfer_data(hw.get(), nv12.get(), 0); e < 0) return err(ffmpeg_error(e));
    // Only the timestamp is copied onto the surface.
    hw->pts = pic.pts;
    if (int e = avcodec_send_frame(codec_.get(), hw.get()); e < 0) return err(ffmpeg_error(e));
    return receive_packets(*codec_, *packet_, timed(out));
  }

  Result<void> flush(const PacketOut& out) override { return flush_codec(*codec_, *packet_, timed(out)); }

 private:
  // Each packet lasts a frame when the codec gives it no length.
  PacketOut timed(const PacketOut& out) const {
    return [this, &out](AVPacket& p) {
      // Example: with kVideoTimeBase at 90000 and 30 fps, each packet lasts 3000 ticks. The lambda
      // holds `out` by reference, so it is only valid during the call that made it.
      if (p.duration == 0) p.duration = kVideoTimeBase / static_cast<int>(fps_);
      return out(p);
    };
  }

  CodecPtr codec_;
  PacketPtr packet_;
  std::uint32_t fps_;
};

}  // namespace

std::unique_ptr<VideoCodec> open_vaapi(const EncoderSettings& s, bool global_header) {
  const BufferPtr device = vaapi_device();
  if (!device) return nullptr;
  const AVCodec* codec = avcodec_find_encoder_by_name(kName);
  if (codec == nullptr) return nullptr;
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->width = s.width;
  c->height = s.height;
  c->time_base = {1, kVideoTimeBase};
  c->framerate = {static_cast<int>(s.fps), 1};
  c->sample_aspect_ratio = {1, 1};
  // At 30 fps that is one keyframe every 60 pictures. With no B-frames, packets come out in
  // display order.
  c->gop_size = static_cast<int>(s.fps) * 2;  // a keyframe every 2 s
  c->max_b_frames = 0;
  tag_colours(*c);
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->pix_fmt = AV_PIX_FMT_VAAPI;
  c->bit_rate = s.bitrate;
  // The encoder draws its surfaces from this frames context: NV12 at the picture size, with 8
  // surfaces allocated up front. The frames context holds its own reference to the device, so the
  // local device reference can be dropped on return.
  BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
  if (!frames) return nullptr;
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = c->width;
  fc->height = c->height;
  fc->initial_pool_size = 8;
  if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
  // The codec context takes over the frames reference and releases it when the context is freed.
  c->hw_frames_ctx = frames.release();
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return nullptr;
  return std::make_unique<VaapiVideo>(std::move(c), std::move(packet), s.fps);
}

}  // namespace vesk::recorder
