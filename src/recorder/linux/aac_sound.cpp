/*
 * Encodes interleaved signed 16-bit little-endian stereo into AAC at 48 kHz. open sets up a
 * planar-float stereo codec; take appends bytes to pending_ and encodes every whole frame in it,
 * keeping the rest; finish encodes that rest padded with silence, then drains the codec. Every
 * packet goes to the caller's PacketOut through receive_packets. Stamps count samples in the
 * codec's 1/48000 time base.
 */
#include "recorder/linux/aac_sound.hpp"

#include <algorithm>

namespace vesk::recorder {

namespace {
constexpr int kRate = 48'000;
}  // namespace

Result<AacSound> AacSound::open(bool global_header) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return err("FFmpeg error: no AAC encoder");
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) return err("FFmpeg error: out of memory");
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kRate;
  c->bit_rate = 160'000;
  av_channel_layout_default(&c->ch_layout, 2);
  c->time_base = {1, kRate};
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // With global_header the codec's setup goes into its extradata rather than into each packet.
  if (int e = avcodec_open2(c.get(), codec, nullptr); e < 0) return err(ffmpeg_error(e));
  PacketPtr packet(av_packet_alloc());
  if (!packet) return err("FFmpeg error: out of memory");
  return AacSound(std::move(c), std::move(packet));
}

Result<void> AacSound::describe(AVCodecParameters& par) const {
  if (int e = avcodec_parameters_from_context(&par, codec_.get()); e < 0) return err(ffmpeg_error(e));
  return {};
}

Result<void> AacSound::take(std::span<const std::uint8_t> bytes, const PacketOut& out) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return encode_pending(false, out);
}

Result<void> AacSound::finish(const PacketOut& out) {
  if (auto r = encode_pending(true, out); !r) return r;
  return flush_codec(*codec_, *packet_, out);
}

// Whole AAC frames from the pending samples; at the end also the rest, padded with silence.
Result<void> AacSound::encode_pending(bool last, const PacketOut& out) {
  // The encoder's frame length, or 1024 samples when it reports none.
  const auto frame_size = static_cast<std::size_t>(codec_->frame_size > 0 ? codec_->frame_size : 1024);
  // One stereo sample is two 16-bit values, 4 bytes: 1024 samples take 4096 bytes.
  const std::size_t block = frame_size * 4;
  std::size_t used = 0;
  // A torn last sample fills no frame: at the end it is left out.
  while (pending_.size() - used >= block || (last && pending_.size() - used >= 4)) {
    const std::size_t frames = std::min(frame_size, (pending_.size() - used) / 4);
    FramePtr f(av_frame_alloc());
    if (!f) return err("FFmpeg error: out of memory");
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = kRate;
    // Every frame carries a full frame_size; a short one is filled with silence in the loop.
    f->nb_samples = static_cast<int>(frame_size);
    av_channel_layout_copy(&f->ch_layout, &codec_->ch_layout);
    if (int e = av_frame_get_buffer(f.get(), 0); e < 0) return err(ffmpeg_error(e));
    auto* left = reinterpret_cast<float*>(f->data[0]);
    auto* right = reinterpret_cast<float*>(f->data[1]);
    for (std::size_t i = 0; i < frame_size; ++i) {
      if (i < frames) {
        const std::uint8_t* p = pending_.data() + used + i * 4;
        // Joins the two little-endian bytes into a signed sample and scales it to [-1, 1).
        left[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0F;
        right[i] = static_cast<float>(static_cast<std::int16_t>(p[2] | (p[3] << 8))) / 32768.0F;
      } else {
        left[i] = right[i] = 0.0F;
      }
    }
    // The padding counts too, so the next frame's stamp follows on without overlap.
    f->pts = static_cast<std::int64_t>(samples_);
    samples_ += frame_size;
    used += frames * 4;
    if (int e = avcodec_send_frame(codec_.get(), f.get()); e < 0) return err(ffmpeg_error(e));
    if (auto r = receive_packets(*codec_, *packet_, out); !r) return r;
  }
  if (last) used = pending_.size();
  // Unused bytes, less than a frame, wait for the next take.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

}  // namespace vesk::recorder
