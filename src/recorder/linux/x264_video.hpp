// H.264 on the processor through libx264's own interface, which, unlike libavcodec's, takes with each
// picture the blocks that stayed as they were: x264 then skips them without analysing them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "recorder/linux/block_map.hpp"
#include "recorder/recording.hpp"

namespace vesk::recorder {

struct X264Close {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Ptr = std::unique_ptr<x264_t, X264Close>;

// One encoded picture, Annex B; its bytes are x264's until the next call.
struct H264Packet {
  std::span<const std::uint8_t> bytes;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  bool key = false;
};

class X264Video {
 public:
  // Stamps in 1 / `time_base` s.
  static Result<X264Video> open(const EncoderSettings& settings, int time_base);
  // The sequence and picture parameter sets, Annex B: the stream's extradata.
  std::vector<std::uint8_t> headers();
  // `unchanged`: one flag per 16x16 block, 1 where it is as in the picture before (see
  // unchanged_blocks); empty when that is not known. Gives the packet that x264 has ready, if any.
  Result<std::optional<H264Packet>> encode(const Planes& picture, std::int64_t pts, bool key,
                                           std::span<std::uint8_t> unchanged);
  // Once the pictures have ended: the next packet that x264 still holds, if any.
  Result<std::optional<H264Packet>> flush();

 private:
  explicit X264Video(X264Ptr h) : h_(std::move(h)) {}
  Result<std::optional<H264Packet>> take(x264_picture_t* in);

  X264Ptr h_;
};

}  // namespace vesk::recorder
