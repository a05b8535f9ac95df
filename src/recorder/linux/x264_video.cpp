// H.264 on the processor through libx264's own interface, which, unlike libavcodec's, takes with each
// picture the blocks that stayed as they were: x264 then skips them without analysing them.
#include <cstdint>  // before x264.h, which needs it
extern "C" {
#include <x264.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "recorder/linux/block_map.hpp"
#include "recorder/linux/colour.hpp"
#include "recorder/linux/video_codec.hpp"

namespace vesk::recorder {

namespace {

struct X264Close {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Ptr = std::unique_ptr<x264_t, X264Close>;

// Black pictures that go through x264 before the recording, their packets dropped: x264 makes its
// own at its first frames (0.2 to 0.5 s each on a loaded machine).
constexpr int kRehearsals = 2;

// What the recorder asked of libavcodec's libx264 before: preset ultrafast, tune zerolatency, CRF 23
// capped at the size's bitrate, a keyframe every 2 s, no B-frames, one thread.
// With no lookahead, no B-frames and one thread, each picture is encoded within its call.
Result<x264_param_t> parameters(const EncoderSettings& s) {
  x264_param_t p;
  if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) return err("x264 error: no such preset");
  p.i_log_level = X264_LOG_ERROR;
  p.i_threads = 1;  // keeps up at 1080p60; more cost CPU for waking each other
  p.i_width = s.width;
  p.i_height = s.height;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = s.fps;
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = kVideoTimeBase;
  p.i_keyint_max = static_cast<int>(s.fps) * 2;
  p.i_bframe = 0;
  p.b_repeat_headers = 0;  // in the file's header instead
  p.vui.i_sar_width = 1;
  p.vui.i_sar_height = 1;
  p.vui.b_fullrange = kColours.range == AVCOL_RANGE_JPEG ? 1 : 0;
  p.vui.i_colorprim = kColours.primaries;
  p.vui.i_transfer = kColours.transfer;
  p.vui.i_colmatrix = kColours.matrix;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rf_constant = 23;
  p.rc.i_vbv_max_bitrate = static_cast<int>(s.bitrate / 1000);
  p.rc.i_vbv_buffer_size = static_cast<int>(std::uint64_t{s.bitrate} * 2 / 1000);
  p.analyse.b_mb_info = 1;
  return p;
}

Planes planes_of(const AVFrame& pic) {
  return {{pic.data[0], pic.data[1], pic.data[2]}, {pic.linesize[0], pic.linesize[1], pic.linesize[2]}};
}

class X264Video final : public VideoCodec {
 public:
  X264Video(X264Ptr h, PacketPtr packet, const EncoderSettings& s)
      : h_(std::move(h)), settings_(s), hints_(s.width, s.height), packet_(std::move(packet)) {}

  // x264's parameter sets are the extradata, which the muxer writes as the file's avcC.
  Result<void> describe(AVCodecParameters& par) override {
    const std::vector<std::uint8_t> headers = parameter_sets();
    if (headers.empty()) return err("x264 error: no stream headers");
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = AV_CODEC_ID_H264;
    par.format = AV_PIX_FMT_YUV420P;
    par.width = settings_.width;
    par.height = settings_.height;
    par.sample_aspect_ratio = {1, 1};
    tag_colours(par);
    par.extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par.extradata == nullptr) return err("FFmpeg error: out of memory");
    std::memcpy(par.extradata, headers.data(), headers.size());
    par.extradata_size = static_cast<int>(headers.size());
    return {};
  }

  Result<void> warm_up(const AVFrame& black) override {
    const PacketOut dropped = [](AVPacket&) { return Result<void>{}; };
    for (int i = 0; i < kRehearsals; ++i) {
      // Before the recording's first stamp, 0.
      if (auto r = take(picture_in(black, i - kRehearsals, false, {}), dropped); !r) return r;
    }
    return {};
  }

  Result<void> encode(const AVFrame& picture, const AVFrame* before, bool repeat,
                      const PacketOut& out) override {
    const Planes now = planes_of(picture);
    const Planes earlier = before != nullptr ? planes_of(*before) : Planes{};
    const auto hints = repeat ? hints_.repeat() : hints_.picture(now, before != nullptr ? &earlier : nullptr);
    return take(picture_in(picture, picture.pts, picture.pict_type == AV_PICTURE_TYPE_I, hints), out);
  }

  Result<void> flush(const PacketOut& out) override {
    while (x264_encoder_delayed_frames(h_.get()) > 0) {
      if (auto r = take(nullptr, out); !r) return r;
    }
    return {};
  }

 private:
  // The sequence and picture parameter sets, Annex B.
  std::vector<std::uint8_t> parameter_sets() {
    x264_nal_t* nals = nullptr;
    int count = 0;
    std::vector<std::uint8_t> out;
    if (x264_encoder_headers(h_.get(), &nals, &count) < 0) return out;
    for (int i = 0; i < count; ++i) {
      // The SEI only names x264's version and options.
      if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
      out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    return out;
  }

  // `unchanged`: one flag per 16x16 block, 1 where it is as in the picture before; empty when that is
  // not known.
  x264_picture_t* picture_in(const AVFrame& picture, std::int64_t pts, bool key,
                             std::span<std::uint8_t> unchanged) {
    x264_picture_init(&in_);
    in_.img.i_csp = X264_CSP_I420;
    in_.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      in_.img.plane[i] = picture.data[i];  // x264 only reads it
      in_.img.i_stride[i] = picture.linesize[i];
    }
    in_.i_pts = pts;
    in_.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in_.prop.mb_info = unchanged.empty() ? nullptr : unchanged.data();
    return &in_;
  }

  // Encodes `in` (none: what x264 still holds) and hands on the packet that x264 has ready, if any.
  Result<void> take(x264_picture_t* in, const PacketOut& out) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t pic_out;
    const int size = x264_encoder_encode(h_.get(), &nals, &count, in, &pic_out);
    if (size < 0) return err("x264 error: a picture could not be encoded");
    if (size == 0) return {};
    // x264 writes a picture's NAL units one after the other in one buffer.
    if (int e = av_new_packet(packet_.get(), size); e < 0) return err(ffmpeg_error(e));
    std::memcpy(packet_->data, nals[0].p_payload, static_cast<std::size_t>(size));
    packet_->pts = pic_out.i_pts;
    packet_->dts = pic_out.i_dts;
    packet_->duration = kVideoTimeBase / static_cast<int>(settings_.fps);
    if (pic_out.b_keyframe != 0) packet_->flags |= AV_PKT_FLAG_KEY;
    auto r = out(*packet_);
    av_packet_unref(packet_.get());
    return r;
  }

  X264Ptr h_;
  EncoderSettings settings_;
  BlockHints hints_;
  PacketPtr packet_;
  x264_picture_t in_{};
};

}  // namespace

Result<std::unique_ptr<VideoCodec>> open_x264(const EncoderSettings& settings) {
  auto p = parameters(settings);
  if (!p) return err(p.error());
  X264Ptr h(x264_encoder_open(&p.value()));
  if (!h) return err("x264 error: the encoder did not open");
  PacketPtr packet(av_packet_alloc());
  if (!packet) return err("FFmpeg error: out of memory");
  return std::unique_ptr<VideoCodec>(std::make_unique<X264Video>(std::move(h), std::move(packet), settings));
}

}  // namespace vesk::recorder
