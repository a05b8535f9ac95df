// The frame handler, finishing and the start arguments, with a stand-in encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "recorder/commands.hpp"
#include "recorder/finish.hpp"
#include "recorder/recording.hpp"

using namespace vesk::recorder;
namespace fs = std::filesystem;

namespace {

struct Log {
  int made = 0;
  int frames = 0;
  int finished = 0;
  EncoderSettings settings;
  bool fail_make = false;
  bool fail_send = false;
  std::vector<bool> repeats;             // each frame's unchanged mark, as sent
  std::vector<Clock::time_point> times;  // each frame's time, as sent
};

class FakeEncoder : public VideoEncoder {
 public:
  explicit FakeEncoder(Log& log) : log_(log) {}
  vesk::Result<void> send_frame(const Frame& frame) override {
    ++log_.frames;
    log_.repeats.push_back(frame.unchanged);
    log_.times.push_back(frame.taken);
    if (log_.fail_send) return vesk::err("disk full");
    return {};
  }
  vesk::Result<void> audio_input(std::span<const std::uint8_t>) override { return {}; }
  vesk::Result<void> finish() override {
    ++log_.finished;
    return {};
  }

 private:
  Log& log_;
};

EncoderFactory fake_factory(Log& log) {
  return [&log](const EncoderSettings& s) -> vesk::Result<std::unique_ptr<VideoEncoder>> {
    log.settings = s;
    if (log.fail_make) return vesk::err("I/O error: Permission denied");
    ++log.made;
    return std::unique_ptr<VideoEncoder>(std::make_unique<FakeEncoder>(log));
  };
}

Frame frame_at(int ms, int w = 64, int h = 48) {
  static std::vector<std::uint8_t> pixels(4096 * 4096 * 4);
  Frame f;
  f.pixels = pixels.data();
  f.stride = w * 4;
  f.width = w;
  f.height = h;
  f.taken = Clock::time_point(std::chrono::milliseconds(1000 + ms));
  return f;
}

}  // namespace

TEST(Capturer, FirstUsableFrameMakesTheEncoderAndStartsTheClock) {
  Log log;
  auto shared = std::make_shared<Shared>();
  Capturer c(CaptureArgs{"/tmp/x.mp4", shared, 30, true}, fake_factory(log));
  ASSERT_TRUE(c.on_frame(frame_at(0, 15, 200)).ok());  // too small: no encoder, no file
  EXPECT_EQ(log.made, 0);
  EXPECT_FALSE(shared->start.has_value());
  ASSERT_TRUE(c.on_frame(frame_at(10)).ok());  // too soon after the small one: dropped
  EXPECT_EQ(log.made, 0);
  ASSERT_TRUE(c.on_frame(frame_at(40, 1921, 1081)).ok());
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(log.settings.width, 1920);
  EXPECT_EQ(log.settings.height, 1080);
  EXPECT_EQ(log.settings.bitrate, 6'220'800U);
  EXPECT_TRUE(log.settings.audio);
  // The clock starts at the frame's own capture time, not after the encoder's start-up.
  ASSERT_TRUE(shared->start.has_value());
  EXPECT_EQ(*shared->start, frame_at(40).taken);
  ASSERT_TRUE(c.on_frame(frame_at(80)).ok());
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(log.frames, 2);
}

// A frame is paced by the time it was read and sent with that same time: one that comes too soon
// after the last kept one is dropped, whatever place it was read for.
TEST(Capturer, FramesArePacedAndStampedByTheTimeTheyWereRead) {
  Log log;
  auto shared = std::make_shared<Shared>();
  Capturer c(CaptureArgs{"/tmp/x.mp4", shared, 30, false}, fake_factory(log));
  auto at_us = [](std::int64_t us) {
    Frame f = frame_at(0);
    f.taken += std::chrono::microseconds(us);
    return f;
  };
  // 30 fps: a frame is kept 29.1667 ms or more after the last kept one.
  const std::int64_t read[] = {0, 29'000, 29'200, 39'000, 62'000, 67'000, 100'000};
  for (const auto us : read) ASSERT_TRUE(c.on_frame(at_us(us)).ok());
  std::vector<Clock::time_point> kept;
  for (const auto us : {0, 29'200, 62'000, 100'000}) kept.push_back(at_us(us).taken);
  EXPECT_EQ(log.times, kept);
}

// A frame marked unchanged is the grab before it again: the encoder may repeat its picture only when
// that grab reached it, not after one the pacing dropped or one that came before the encoder.
TEST(Capturer, AnUnchangedFrameRepeatsOnlyAFrameThatWasSent) {
  Log log;
  auto shared = std::make_shared<Shared>();
  Capturer c(CaptureArgs{"/tmp/x.mp4", shared, 30, false}, fake_factory(log));
  auto unchanged = [](int ms) {
    Frame f = frame_at(ms);
    f.unchanged = true;
    return f;
  };
  ASSERT_TRUE(c.on_frame(unchanged(0)).ok());    // the first: nothing to repeat
  ASSERT_TRUE(c.on_frame(unchanged(33)).ok());   // repeats the first
  ASSERT_TRUE(c.on_frame(frame_at(40)).ok());    // a new grab, dropped as too soon
  ASSERT_TRUE(c.on_frame(unchanged(67)).ok());   // that dropped grab's pixels: made anew
  ASSERT_TRUE(c.on_frame(unchanged(100)).ok());  // repeats
  ASSERT_TRUE(c.on_frame(frame_at(133)).ok());
  EXPECT_EQ(log.repeats, (std::vector<bool>{false, true, false, true, false}));
}

TEST(Capturer, FailuresKeepTheFirstTextAndEndTheRecording) {
  Log log;
  log.fail_make = true;
  auto shared = std::make_shared<Shared>();
  Capturer c(CaptureArgs{"/tmp/x.mp4", shared, 30, false}, fake_factory(log));
  EXPECT_FALSE(c.on_frame(frame_at(0)).ok());
  EXPECT_TRUE(shared->ended);
  EXPECT_EQ(kept_error(*shared), "The video encoder didn't start: I/O error: Permission denied");
  record_failure(*shared, "a later failure");
  EXPECT_EQ(kept_error(*shared), "The video encoder didn't start: I/O error: Permission denied");

  Log send;
  send.fail_send = true;
  auto shared2 = std::make_shared<Shared>();
  Capturer c2(CaptureArgs{"/tmp/x.mp4", shared2, 30, false}, fake_factory(send));
  EXPECT_FALSE(c2.on_frame(frame_at(0)).ok());
  EXPECT_EQ(kept_error(*shared2), "Recording stopped: disk full");
  EXPECT_TRUE(shared2->encoder != nullptr);  // stays for finishing
}

TEST(Finishing, NoLateFrameMakesANewEncoderAfterTheFileWasFinished) {
  Log log;
  auto shared = std::make_shared<Shared>();
  const auto dir = fs::temp_directory_path() / ("vesk-fin-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "a.mp4") << "0123456789"; }
  Capturer c(CaptureArgs{dir / "a.mp4", shared, 30, false}, fake_factory(log));
  ASSERT_TRUE(c.on_frame(frame_at(0)).ok());
  Recording r;
  r.shared = shared;
  r.path = dir / "a.mp4";
  r.name = "a.mp4";
  auto done = finish_recording(std::move(r));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->name, "a.mp4");
  EXPECT_EQ(done->size, 10U);
  EXPECT_EQ(log.finished, 1);
  EXPECT_FALSE(c.on_frame(frame_at(100)).ok());
  EXPECT_EQ(log.made, 1);
  EXPECT_EQ(recorded_json(*done).dump(), "{\"name\":\"a.mp4\",\"path\":\"" + (dir / "a.mp4").string() +
                                             "\",\"secs\":" + std::to_string(done->secs) + ",\"size\":10}");
  fs::remove_all(dir);
}

TEST(Finishing, WithoutFramesOnlyThisRecordingsOwnFileIsDeleted) {
  const auto dir = fs::temp_directory_path() / ("vesk-fin2-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    bool created;
    const char* kept;
    const char* error;
  };
  const Case cases[] = {
      {true, nullptr, "Nothing was recorded."},
      {true, "The video encoder didn't start: I/O error: x", "The video encoder didn't start: I/O error: x"},
      {false, nullptr, "Nothing was recorded."},
  };
  for (const auto& c : cases) {
    { std::ofstream(dir / "f.mp4") << "someone's"; }
    Recording r;
    r.shared = std::make_shared<Shared>();
    if (c.kept != nullptr) record_failure(*r.shared, c.kept);
    r.path = dir / "f.mp4";
    r.created_file = c.created;
    auto done = finish_recording(std::move(r));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(fs::exists(dir / "f.mp4"), !c.created);
  }
  fs::remove_all(dir);
}

TEST(StartArgs, ReadsObjectsAndArraysStrictly) {
  using nlohmann::json;
  auto ok =
      read_start_args(json::parse(R"({"id":"screen:1","fps":60,"systemAudio":true,"mic":false,"extra":1})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->id, "screen:1");
  EXPECT_EQ(ok->fps, 60U);
  EXPECT_TRUE(ok->system_audio);
  EXPECT_FALSE(ok->mic);
  auto arr = read_start_args(json::parse(R"(["window:5",4294967295,false,true])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->fps, 4294967295U);
  EXPECT_TRUE(arr->mic);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"id":"s","systemAudio":true,"mic":true})", "missing field `fps`"},
      {R"({})", "missing field `id`"},
      {R"({"fps":1,"mic":true})", "missing field `id`"},
      {R"({"id":"s","fps":1,"systemAudio":1,"mic":true})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"s","fps":1,"systemAudio":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"systemAudio":1})", "invalid type: integer `1`, expected a boolean"},  // type before missing
      {R"({"id":5,"fps":1,"systemAudio":true,"mic":true})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"s","fps":1.5,"systemAudio":true,"mic":true})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"s","fps":-1,"systemAudio":true,"mic":true})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s","fps":4294967296,"systemAudio":true,"mic":true})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["s",30,true])", "invalid length 3, expected struct StartArgs with 4 elements"},
      {R"(["s",30,true,true,1])", "invalid length 5, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct StartArgs with 4 elements"},
      // Elements are read in order: a wrong one is told before the length.
      {"[5]", "invalid type: integer `5`, expected a string"},
      {R"(["s",1.5,true])", "invalid type: floating point `1.5`, expected u32"},
      {R"(["s",30,true,"no",1])", "invalid type: string \"no\", expected a boolean"},
      {"null", "invalid type: null, expected struct StartArgs"},
      {"7", "invalid type: integer `7`, expected struct StartArgs"},
      {R"("screen:1")", "invalid type: string \"screen:1\", expected struct StartArgs"},
      {"true", "invalid type: boolean `true`, expected struct StartArgs"},
  };
  for (const auto& [text, error] : refused) {
    auto got = read_start_args(json::parse(text));
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(Commands, NothingRecording) {
  RecState state;
  EXPECT_TRUE(rec_status(state).is_null());
  rec_set_mic(state, false);
  EXPECT_TRUE(rec_status(state).is_null()) << "switching the microphone made a recording";
  auto stop = rec_stop(state);
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error(), "Not recording.");
}

TEST(Commands, TheMicrophoneSwitchReachesOnlyARecordingWithSound) {
  // No sound server: the sound thread that a start makes is all there is to look at.
  const char* server = std::getenv("PULSE_SERVER");
  const std::optional<std::string> before =
      server != nullptr ? std::optional<std::string>(server) : std::nullopt;
  setenv("PULSE_SERVER", ("unix:" + (fs::temp_directory_path() / "vesk-no-such-server").string()).c_str(), 1);
  // The switch starts on in every recording with sound, whether or not it records the microphone.
  const std::pair<bool, bool> asked[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& [system, mic] : asked) {
    RecState state;
    {
      auto r = std::make_unique<Recording>();
      r->shared = std::make_shared<Shared>();
      r->audio = start_audio_capture(r->shared, system, mic);
      state.active = std::move(r);
    }
    AudioFlags& flags = state.active->audio->flags();
    EXPECT_TRUE(flags.mic_on) << "the switch starts off; computer sound " << system << ", microphone " << mic;
    rec_set_mic(state, false);
    EXPECT_FALSE(flags.mic_on);
    rec_set_mic(state, true);
    EXPECT_TRUE(flags.mic_on);

    // A recording without sound has no switch: throwing it must not reach for one.
    state.active->audio.reset();
    rec_set_mic(state, false);
    EXPECT_EQ(rec_status(state)["system_sound"], true);
  }
  if (before) {
    setenv("PULSE_SERVER", before->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

TEST(Commands, TheExitFinishesTheRecordingAndRefusesLaterStarts) {
  Log log;
  RecState state;
  {
    auto r = std::make_unique<Recording>();
    r->shared = std::make_shared<Shared>();
    r->shared->encoder = std::make_unique<FakeEncoder>(log);
    r->path = fs::temp_directory_path() / "vesk-exit-test.mp4";
    state.active = std::move(r);
  }
  finish_at_exit(state);
  EXPECT_EQ(log.finished, 1) << "the running recording was not finished";
  EXPECT_TRUE(rec_status(state).is_null());
  auto later = rec_start(state, StartArgs{"screen:1", 30, false, false});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "The program is closing.");
  finish_at_exit(state);  // a second exit finds nothing to finish
  EXPECT_EQ(log.finished, 1);
}
