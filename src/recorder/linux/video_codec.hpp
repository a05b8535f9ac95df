// An H.264 encoder of the recording's pictures, behind one small interface: a hardware one (VA-API)
// where it works, else x264 on the processor.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

#include "recorder/linux/av_handles.hpp"
#include "recorder/recording.hpp"

namespace vesk::recorder {

// Pictures and packets are stamped in 1 / kVideoTimeBase s.
inline constexpr int kVideoTimeBase = 90'000;

class VideoCodec {
 public:
  virtual ~VideoCodec() = default;
  // The stream's parameters, for the file.
  virtual Result<void> describe(AVCodecParameters& par) = 0;
  // Ahead of the recording, given a black picture: what the first pictures would otherwise pay for.
  virtual Result<void> warm_up(const AVFrame& black) = 0;
  // A planar 4:2:0 picture (a key frame when its pict_type says I). `before`: the picture encoded
  // last, if any; `repeat`: this picture is `before` again.
  virtual Result<void> encode(const AVFrame& picture, const AVFrame* before, bool repeat,
                              const PacketOut& out) = 0;
  // Once the pictures have ended: what it still holds.
  virtual Result<void> flush(const PacketOut& out) = 0;
};

// VA-API, when this machine has a render node that works; none otherwise.
std::unique_ptr<VideoCodec> open_vaapi(const EncoderSettings& settings, bool global_header);
// x264.
Result<std::unique_ptr<VideoCodec>> open_x264(const EncoderSettings& settings);

}  // namespace vesk::recorder
