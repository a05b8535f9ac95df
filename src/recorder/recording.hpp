// One recording's parts: the slots shared by the capture thread, the audio thread and finishing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "recorder/rules.hpp"
#include "shell/result.hpp"

namespace vesk::recorder {

using Clock = std::chrono::steady_clock;

// One captured picture: BGRX rows, and when it was taken, by which it is paced and stamped.
struct Frame {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  Clock::time_point taken;
  // Nothing was drawn since the frame before it: the same pixels, so its picture may be used again.
  bool unchanged = false;
};

struct EncoderSettings {
  std::filesystem::path path;
  int width = 0;  // even, at least 16
  int height = 0;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 0;
  bool audio = false;
  bool operator==(const EncoderSettings&) const = default;
};

// The MP4 writer of one recording.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Stamped by its capture time relative to the first frame sent.
  virtual Result<void> send_frame(const Frame& frame) = 0;
  // Signed 16-bit little-endian stereo at 48 kHz; stamped by the count of frames received.
  virtual Result<void> audio_input(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void> finish() = 0;
};

using EncoderFactory = std::function<Result<std::unique_ptr<VideoEncoder>>(const EncoderSettings&)>;
// Gets ready for a first frame of the given settings ahead of it; gives the factory to use then.
using EncoderWarmer = std::function<EncoderFactory(const EncoderSettings&)>;

// The slots of one recording, each behind its own lock; shared by reference count.
struct Shared {
  std::mutex encoder_mutex;
  std::unique_ptr<VideoEncoder> encoder;
  bool encoder_taken = false;  // finishing took it: no frame may make another

  std::mutex start_mutex;
  std::optional<Clock::time_point> start;

  std::mutex error_mutex;
  std::optional<std::string> error;

  std::atomic<bool> ended{false};
};

// Keeps the first failure text and marks the recording ended.
void record_failure(Shared& shared, std::string text);
std::optional<std::string> kept_error(Shared& shared);
// Whole seconds since the first frame; 0 before it.
std::uint64_t recording_secs(Shared& shared);

struct CaptureArgs {
  std::filesystem::path path;
  std::shared_ptr<Shared> shared;
  std::uint32_t fps = 30;
  bool audio = false;
};

// What the encoder is made with for a first frame of this size.
EncoderSettings encoder_settings(const CaptureArgs& args, int width, int height);

// The frame handler: paces frames, makes the encoder from the first usable one, feeds it.
class Capturer {
 public:
  Capturer(CaptureArgs args, EncoderFactory factory);
  // A failure stops the capture.
  Result<void> on_frame(const Frame& frame);

 private:
  CaptureArgs args_;
  EncoderFactory factory_;
  Pacer pacer_;
  bool sent_last_ = false;  // the frame before this one reached the encoder
};

}  // namespace vesk::recorder
