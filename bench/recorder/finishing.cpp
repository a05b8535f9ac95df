/*
 * Measures how long the encoder's finish takes on a long recording, beside the trailer of a
 * +faststart copy of the same packets. finishing_times feeds secs*fps frames of Scene, each with a
 * block of silent sound, into an encoder made by make_ffmpeg_encoder, as fast as it will take
 * them. It then times finish() alone and notes how much the file grew. faststart_copy runs last,
 * because it reads the file that finish() completed. Any failure leaves the remaining FinishTimes
 * figures at their defaults of -1 or 0.
 */
#include "finishing.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "helpers.hpp"
#include "recorder/linux/encoder.hpp"

namespace bench {

namespace fs = std::filesystem;
namespace rec = vesk::recorder;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// A still picture with a patch of noise that moves: about the bit rate of a recorded desktop.
class Scene {
 public:
  // The picture is 4 bytes per pixel. The noise buffer is 96 rows of 192 pixels: twice the width
  // of the patch, so that a shifted 96-pixel window always stays inside one row.
  Scene() : pixels_(static_cast<std::size_t>(kW) * kH * 4), noise_(kPatch * 2 * kPatch * 4) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kW + x) * 4];
        // Fills a smooth gradient. x/8 reaches 239 at x = 1919 and y/5 reaches 215 at y = 1079, so
        // neither overflows a byte.
        p[0] = static_cast<std::uint8_t>(x / 8);
        p[1] = static_cast<std::uint8_t>(y / 5);
        p[2] = 80;
        p[3] = 255;
      }
    }
    // The seed is fixed, so every run encodes the same noise.
    std::uint32_t seed = 7;
    for (auto& b : noise_) b = static_cast<std::uint8_t>((seed = seed * 1103515245U + 12345U) >> 24);
  }
  const std::uint8_t* frame(int i) {
    // The window slides 4 pixels per frame and wraps every 24 frames. For example, i = 25 gives
    // 100 % 96 = 4. The largest shift, 92, plus 96 stays below the 192-pixel row.
    const int shift = (i * 4) % kPatch;
    for (int y = 0; y < kPatch; ++y) {
      std::memcpy(&pixels_[(static_cast<std::size_t>(y + 200) * kW + 200) * 4],
                  &noise_[(static_cast<std::size_t>(y) * 2 * kPatch + shift) * 4], kPatch * 4);
    }
    // Every call returns the same buffer, so each call overwrites the picture that the previous
    // call returned.
    return pixels_.data();
  }

 private:
  static constexpr int kPatch = 96;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::uint8_t> noise_;
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same packets in an MP4 with +faststart; gives the seconds its trailer took, or -1.
double faststart_copy(const fs::path& from, const fs::path& to) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) return -1;
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return -1;
  }
  AVFormatContext* out = nullptr;
  // The output's streams copy the input's parameters one to one, so the input's stream indices are
  // valid in the output.
  avformat_alloc_output_context2(&out, nullptr, "mp4", to.c_str());
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
    // A zero tag lets the MP4 muxer choose its own codec tag instead of carrying over the input's.
    s->codecpar->codec_tag = 0;
    s->time_base = in->streams[i]->time_base;
  }
  double took = -1;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+faststart", 0);
  if (avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, &opts) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
      // Writing the header may change the output stream's time base, so each packet is rescaled to
      // whatever the muxer settled on.
      av_packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base,
                           out->streams[pkt->stream_index]->time_base);
      av_interleaved_write_frame(out, pkt);
    }
    av_packet_free(&pkt);
    // Only the trailer is timed, because +faststart moves the index to the front there. The close
    // that follows is counted too.
    const auto t0 = std::chrono::steady_clock::now();
    const bool written = av_write_trailer(out) >= 0;
    avio_closep(&out->pb);
    // took stays -1 if opening, the header or the trailer failed.
    if (written) took = since(t0);
  }
  av_dict_free(&opts);
  avformat_free_context(out);
  avformat_close_input(&in);
  return took;
}

}  // namespace

FinishTimes finishing_times(const fs::path& dir, int secs, int fps) {
  FinishTimes t;
  const fs::path ours = dir / "long.mp4";
  const rec::EncoderSettings settings{ours,
                                      kW,
                                      kH,
                                      static_cast<std::uint32_t>(fps),
                                      rec::video_bitrate(kW, kH, static_cast<std::uint32_t>(fps)),
                                      true};
  auto made = rec::make_ffmpeg_encoder(settings);
  if (!made) {
    std::fprintf(stderr, "encoder: %s\n", made.error().c_str());
    return t;
  }
  auto& enc = *made.value();
  Scene scene;
  // There is one block of zeros per video frame: 48000/fps × 4 bytes, which is 6400 bytes at 30
  // fps.
  const std::vector<std::uint8_t> silence(static_cast<std::size_t>(48'000 / fps) * 4, 0);
  const rec::Clock::time_point start(std::chrono::seconds(1));
  for (int i = 0; i < secs * fps; ++i) {
    // The arithmetic uses 64 bits because i × 1,000,000 passes the int range: at 30 fps the last
    // frame of 600 s is i = 17999. For example, i = 1 at 30 fps gives 33333 µs.
    const auto at = start + std::chrono::microseconds(i * 1'000'000LL / fps);
    if (!enc.send_frame({scene.frame(i), kW * 4, kW, kH, at}) || !enc.audio_input(silence)) return t;
  }
  std::error_code ec;
  // The size is taken before finish(), so ours_written is only what finish() added.
  const auto before = fs::file_size(ours, ec);
  const auto t0 = std::chrono::steady_clock::now();
  if (!enc.finish()) return t;
  t.ours_s = since(t0);
  t.bytes = fs::file_size(ours, ec);
  t.ours_written = t.bytes - before;
  t.header_s = rectest::header_lengths(ours).movie;
  t.faststart_s = faststart_copy(ours, dir / "faststart.mp4");
  return t;
}

}  // namespace bench
