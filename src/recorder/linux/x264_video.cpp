#include "recorder/linux/x264_video.hpp"

#include <string>

namespace vesk::recorder {

namespace {

// What the recorder asked of libavcodec's libx264 before: preset ultrafast, tune zerolatency, CRF 23
// capped at the size's bitrate, a keyframe every 2 s, no B-frames, one thread, BT.601 limited range.
// With no lookahead, no B-frames and one thread, each picture is encoded within its call.
Result<x264_param_t> parameters(const EncoderSettings& s, int time_base) {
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
  p.i_timebase_den = static_cast<std::uint32_t>(time_base);
  p.i_keyint_max = static_cast<int>(s.fps) * 2;
  p.i_bframe = 0;
  p.b_repeat_headers = 0;  // in the file's header instead
  p.vui.i_sar_width = 1;
  p.vui.i_sar_height = 1;
  p.vui.b_fullrange = 0;
  p.vui.i_colorprim = 6;  // SMPTE 170M
  p.vui.i_transfer = 6;
  p.vui.i_colmatrix = 6;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rf_constant = 23;
  p.rc.i_vbv_max_bitrate = static_cast<int>(s.bitrate / 1000);
  p.rc.i_vbv_buffer_size = static_cast<int>(std::uint64_t{s.bitrate} * 2 / 1000);
  p.analyse.b_mb_info = 1;
  return p;
}

}  // namespace

Result<X264Video> X264Video::open(const EncoderSettings& settings, int time_base) {
  auto p = parameters(settings, time_base);
  if (!p) return err(p.error());
  X264Ptr h(x264_encoder_open(&p.value()));
  if (!h) return err("x264 error: the encoder did not open");
  return X264Video(std::move(h));
}

std::vector<std::uint8_t> X264Video::headers() {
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

Result<std::optional<H264Packet>> X264Video::encode(const Planes& picture, std::int64_t pts, bool key,
                                                    std::span<std::uint8_t> unchanged) {
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  for (int i = 0; i < 3; ++i) {
    in.img.plane[i] = const_cast<std::uint8_t*>(picture.data[i]);  // NOLINT: x264 only reads it
    in.img.i_stride[i] = picture.stride[i];
  }
  in.i_pts = pts;
  in.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  in.prop.mb_info = unchanged.empty() ? nullptr : unchanged.data();
  return take(&in);
}

Result<std::optional<H264Packet>> X264Video::flush() {
  if (x264_encoder_delayed_frames(h_.get()) <= 0) return std::optional<H264Packet>{};
  return take(nullptr);
}

Result<std::optional<H264Packet>> X264Video::take(x264_picture_t* in) {
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int size = x264_encoder_encode(h_.get(), &nals, &count, in, &out);
  if (size < 0) return err("x264 error: a picture could not be encoded");
  if (size == 0) return std::optional<H264Packet>{};
  // x264 writes a picture's NAL units one after the other in one buffer.
  return std::optional<H264Packet>{H264Packet{
      {nals[0].p_payload, static_cast<std::size_t>(size)}, out.i_pts, out.i_dts, out.b_keyframe != 0}};
}

}  // namespace vesk::recorder
