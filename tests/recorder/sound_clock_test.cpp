// The sound thread against the recording's clock, without a picture: an encoder that is slow to start.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "pipe_mic.hpp"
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

// The sound thread with an encoder that keeps what it is given, its clock started at `start`.
struct Listening {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::unique_ptr<AudioHandle> audio;

  Listening(bool system, bool mic) : audio(start_audio_capture(shared, system, mic)) {}
  void begin(Clock::time_point start) {
    {
      const std::lock_guard lock(shared->encoder_mutex);
      shared->encoder = std::make_unique<SoundSink>(bytes);
    }
    const std::lock_guard lock(shared->start_mutex);
    shared->start = start;
  }
  // Waits until `secs` of sound were handed over, then stops; false when that never came.
  [[nodiscard]] bool until(double secs) {
    const auto enough = static_cast<std::size_t>(secs * 48'000 * 4);
    const bool came = within(30'000, [&] {
      const std::lock_guard lock(shared->encoder_mutex);
      return bytes->size() >= enough;
    });
    audio->stop();
    return came;
  }
};

}  // namespace

TEST(SoundClock, AMicrophoneThatDeliversInPiecesOfAQuarterSecondLosesNothing) {
  PipeMicrophone mic(250, {{0, 600}});
  ASSERT_TRUE(mic.ok());
  Listening sound(false, true);
  ASSERT_TRUE(sound.audio->wait_ready(std::chrono::seconds(10))) << "the microphone never delivered";
  sound.begin(Clock::now());
  ASSERT_TRUE(sound.until(6)) << "the sound never reached six seconds";
  EXPECT_TRUE(sound.audio->flags().mic_ok);
  const auto heard = tone_windows(left(*sound.bytes), 440);
  EXPECT_GE(heard.share(), 0.99) << "of the 10 ms windows from " << heard.first_s << " s to " << heard.last_s
                                 << " s, " << heard.windows - heard.heard << " lost the tone";
  EXPECT_LT(heard.first_s, 0.3);
}

TEST(SoundClock, AMicrophoneThatStartsLateOrResumesAfterAPauseIsHeardAtItsTime) {
  struct Case {
    const char* name;
    int piece_ms;
    std::vector<PipeMicrophone::Span> spans;
  };
  const Case cases[] = {
      {"a late start and a pause of 1.2 s", 10, {{1.0, 2.0}, {3.2, 4.5}}},
      {"a pause of 200 ms", 10, {{1.0, 2.0}, {2.2, 3.5}}},
      {"a pause of 250 ms in 250 ms pieces", 250, {{1.0, 2.0}, {2.25, 3.5}}},
  };
  for (const auto& c : cases) {
    PipeMicrophone mic(c.piece_ms, c.spans);
    ASSERT_TRUE(mic.ok()) << c.name;
    Listening sound(false, true);
    sound.begin(mic.started());  // the clock is the microphone's own
    ASSERT_TRUE(sound.until(c.spans.back().to + 0.5)) << c.name << ": the sound never came";
    const auto s = left(*sound.bytes);
    // Where the tone begins in 10 ms windows, from `from` seconds on.
    auto onset = [&](double from) {
      for (auto i = static_cast<std::size_t>(from * 48'000); i + 480 <= s.size(); i += 480) {
        if (tone_level(s, 440, i, i + 480) > 0.25) return static_cast<double>(i) / 48'000;
      }
      return -1.0;
    };
    double silent_since = 0;
    for (const auto& span : c.spans) {
      // Looked for from the middle of the silence before it, so that sound placed early shows.
      EXPECT_NEAR(onset((silent_since + span.from) / 2), span.from, 0.05)
          << c.name << ": the span at " << span.from;
      silent_since = span.to;
    }
  }
}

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
