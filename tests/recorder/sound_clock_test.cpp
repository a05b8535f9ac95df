// The sound thread against the recording's clock, without a picture: an encoder that is slow to start.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "recorder/linux/audio.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

// Keeps the sound it is given.
class SoundSink : public VideoEncoder {
 public:
  explicit SoundSink(std::shared_ptr<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  vesk::Result<void> send_frame(const Frame& /*frame*/) override { return {}; }
  vesk::Result<void> audio_input(std::span<const std::uint8_t> bytes) override {
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return {};
  }
  vesk::Result<void> finish() override { return {}; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

// The left channel as samples of full scale 1.
std::vector<float> left(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
    out.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) / 32768.0F);
  return out;
}

}  // namespace

TEST(SoundClock, SoundFromTheFirstFrameOnIsKeptHoweverLongTheEncoderTakesToStart) {
  Child outside({"paplay", tone_file(440).string()});
  ASSERT_TRUE(wait_playing(1));
  auto shared = std::make_shared<Shared>();
  auto audio = start_audio_capture(shared, true, false);
  ASSERT_TRUE(audio->wait_ready(std::chrono::seconds(10))) << "the playing stream never delivered";
  // The first frame is taken now, and its encoder starts four seconds later.
  const auto first_frame = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  {
    const std::lock_guard lock(shared->encoder_mutex);
    shared->encoder = std::make_unique<SoundSink>(bytes);
  }
  {
    const std::lock_guard lock(shared->start_mutex);
    shared->start = first_frame;
  }
  const auto enough = 5 * 48'000 * 4;  // five seconds of stereo bytes
  const auto limit = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      const std::lock_guard lock(shared->encoder_mutex);
      if (bytes->size() >= enough) break;
    }
    ASSERT_LT(Clock::now(), limit) << "the sound never reached five seconds";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  audio->stop();
  const auto sound = left(*bytes);
  // The tone played all along: the second after the first frame has it as much as the rest.
  EXPECT_GE(heard_share(std::vector<float>(sound.begin(), sound.begin() + 48'000), 440, 0.0), 0.9)
      << "the sound of the encoder's start-up is missing";
  EXPECT_GE(heard_share(sound, 440, 0.0), 0.9);
}
