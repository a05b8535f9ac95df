// Owned FFmpeg objects, their error texts, and the packets a codec gives.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <functional>
#include <memory>
#include <string>

#include "shell/result.hpp"

namespace vesk::recorder {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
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

inline std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

inline std::string ffmpeg_error(int code) {
  return "FFmpeg error: " + av_text(code);
}

// Where a codec's packets go, stamped in the codec's time base.
using PacketOut = std::function<Result<void>(AVPacket&)>;

// Hands on every packet that the codec has ready.
inline Result<void> receive_packets(AVCodecContext& codec, AVPacket& packet, const PacketOut& out) {
  for (;;) {
    const int e = avcodec_receive_packet(&codec, &packet);
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return {};
    if (e < 0) return err(ffmpeg_error(e));
    auto r = out(packet);
    av_packet_unref(&packet);
    if (!r) return r;
  }
}

// Once the input has ended: every packet that the codec still holds.
inline Result<void> flush_codec(AVCodecContext& codec, AVPacket& packet, const PacketOut& out) {
  if (const int e = avcodec_send_frame(&codec, nullptr); e < 0 && e != AVERROR_EOF)
    return err(ffmpeg_error(e));
  return receive_packets(codec, packet, out);
}

}  // namespace vesk::recorder
