// Recording on a machine without a microphone: the sound server has the speakers (a null sink) only,
// and names their monitor as its default source.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "recorder/commands.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

constexpr double kAbsent = 0.005;  // 40 dB below the tones' level of 0.5

class NoMic : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch("nomic");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(capture_output("pactl get-default-source"), "speakers.monitor\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  static std::vector<float> stop(RecState& state) {
    auto done = rec_stop(state);
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
    return done.ok() ? decode_audio((*done)["path"].get<std::string>()) : std::vector<float>{};
  }

  fs::path home_;
};

}  // namespace

TEST_F(NoMic, TheSpeakersAreNotTakenForAMicrophoneAndOtherProgramsAreStillRecorded) {
  Child outside({"paplay", tone_file(440).string()});
  OwnChild ours({"paplay", tone_file(1000).string()});  // the program's own call
  ASSERT_TRUE(wait_playing(2));

  // Both switches on: there is no microphone, so the call playing on the speakers stays out.
  RecState state;
  ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, true}).ok());
  ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
  const auto status = rec_status(state);
  EXPECT_EQ(status["mic"], false) << status.dump();
  EXPECT_EQ(status["system_sound"], true) << status.dump();
  auto sound = stop(state);
  EXPECT_LT(tone_level(sound, 1000), kAbsent) << "the call was recorded through the speakers' monitor";
  EXPECT_GE(heard_share(sound, 440), 0.9) << "another program's sound is missing or patchy";

  // Computer sound alone records the other program too, with the status all well.
  ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, false}).ok());
  ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["mic"], true);
  EXPECT_EQ(rec_status(state)["system_sound"], true);
  sound = stop(state);
  EXPECT_LT(tone_level(sound, 1000), kAbsent);
  EXPECT_GE(heard_share(sound, 440), 0.9);
}

TEST_F(NoMic, SwitchingTheMicrophoneOnInARecordingWithoutItChangesNothing) {
  OwnChild ours({"paplay", tone_file(1000).string()});
  ASSERT_TRUE(wait_playing(1));
  RecState state;
  ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, false}).ok());
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  rec_set_mic(state, true);
  ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["mic"], true) << "a microphone nobody asked for was looked for";
  EXPECT_EQ(rec_status(state)["system_sound"], true);
  const auto sound = stop(state);
  EXPECT_LT(tone_level(sound, 1000), kAbsent);
}

TEST_F(NoMic, ASourceMadeFromTheSpeakersMonitorIsNotAMicrophoneAtAnyDepth) {
  Child outside({"paplay", tone_file(440).string()});
  OwnChild ours({"paplay", tone_file(1000).string()});  // the program's own call
  ASSERT_TRUE(wait_playing(2));
  // A remap of the speakers' monitor, and a remap of that remap, each the default source in turn.
  ASSERT_EQ(sh("pactl load-module module-remap-source master=speakers.monitor source_name=loop >/dev/null && "
               "pactl load-module module-remap-source master=loop source_name=loop2 >/dev/null"),
            0);
  for (const char* source : {"loop", "loop2"}) {
    ASSERT_EQ(sh(std::string("pactl set-default-source ") + source), 0);
    RecState state;
    ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, true}).ok()) << source;
    ASSERT_TRUE(record_for(state, 2)) << source;
    const auto status = rec_status(state);
    EXPECT_EQ(status["mic"], false) << source << " " << status.dump();
    EXPECT_EQ(status["system_sound"], true) << source << " " << status.dump();
    const auto sound = stop(state);
    EXPECT_LT(tone_level(sound, 1000), kAbsent) << source << ": the call was recorded as the microphone";
    EXPECT_GE(heard_share(sound, 440), 0.9) << source << ": another program's sound is missing or patchy";
  }
  sh("pactl set-default-source speakers.monitor");
}
