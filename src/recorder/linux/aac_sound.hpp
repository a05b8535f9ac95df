// The recording's sound in AAC: 48 kHz stereo at 160 kbit/s, stamped by the count of samples received.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

class AacSound {
 public:
  static Result<AacSound> open(bool global_header);
  Result<void> describe(AVCodecParameters& par) const;
  AVRational time_base() const { return codec_->time_base; }
  // Signed 16-bit little-endian stereo: the whole AAC frames of it go out, the rest waits.
  Result<void> take(std::span<const std::uint8_t> bytes, const PacketOut& out);
  // At the end: the rest, padded with silence, and what the codec still holds.
  Result<void> finish(const PacketOut& out);

 private:
  AacSound(CodecPtr codec, PacketPtr packet) : codec_(std::move(codec)), packet_(std::move(packet)) {}
  Result<void> encode_pending(bool last, const PacketOut& out);

  CodecPtr codec_;
  PacketPtr packet_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t samples_ = 0;
};

}  // namespace vesk::recorder
