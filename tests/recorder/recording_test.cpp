// Recording through the commands under Xvfb, openbox and a null-sink sound server.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "helpers.hpp"
#include "recorder/commands.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/sources.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch("home");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    folder_ = home_ / "Videos" / "vesk chat";
  }
  void TearDown() override { fs::remove_all(home_); }

  std::size_t files() const {
    if (!fs::exists(folder_)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }
  static nlohmann::ordered_json start(RecState& s, const std::string& id, std::uint32_t fps, bool sys,
                                      bool mic) {
    auto r = rec_start(s, StartArgs{id, fps, sys, mic});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : nlohmann::ordered_json();
  }

  // Sounds that new players start a second apart, from 3 s into a recording of computer sound: each
  // is whole and at its time beside the others. `before` runs once the recording runs, just before
  // they play; `after` once the recording has stopped. A sound whose player a busy machine held up
  // is not judged; a run with more than two of them is tried again.
  static void expect_whole_and_on_time(const std::vector<ShortSound>& sounds,
                                       const std::function<void()>& before,
                                       const std::function<void()>& after) {
    for (int attempt = 1;; ++attempt) {
      RecState state;
      start(state, screen_id(), 30, true, false);
      // By then what the speakers had rendered ahead before they were held has played.
      ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
      before();
      const auto playing = play_on_schedule(sounds, 1000);
      ASSERT_TRUE(playing.ended) << "a player never ended";
      const int secs = rec_status(state)["secs"].get<int>();
      ASSERT_TRUE(record_for(state, secs + 1)) << rec_status(state).dump();
      const auto clock = clock_start(state).value_or(Clock::now());
      auto done = rec_stop(state);
      after();
      ASSERT_TRUE(done.ok()) << done.error();
      if (std::count(playing.held_up.begin(), playing.held_up.end(), true) > 2 && attempt < 4) continue;
      const auto sound = decode_audio((*done)["path"].get<std::string>());
      std::vector<ToneWindows> heard;
      std::vector<double> late;  // from its player's start to where it begins in the file
      std::ostringstream seen;
      for (std::size_t i = 0; i < sounds.size(); ++i) {
        heard.push_back(tone_windows(sound, sounds[i].hz));
        const double started = std::chrono::duration<double>(playing.started[i] - clock).count();
        late.push_back(heard[i].first_s - started);
        seen << " " << sounds[i].hz << " Hz: " << heard[i].heard * 10 << " ms at " << heard[i].first_s
             << " s, started at " << started << " s" << (playing.held_up[i] ? ", held up" : "") << ";";
      }
      std::printf("measured:%s\n", seen.str().c_str());
      const auto steady =
          std::find(playing.held_up.begin(), playing.held_up.end(), false) - playing.held_up.begin();
      ASSERT_LT(steady, static_cast<std::ptrdiff_t>(sounds.size()))
          << "every player was held up:" << seen.str();
      for (std::size_t i = 0; i < sounds.size(); ++i) {
        if (playing.held_up[i]) continue;
        const int ms = sounds[i].ms;
        EXPECT_GE(heard[i].heard * 10, ms - std::max(50, ms / 20))
            << sounds[i].hz << " Hz is not whole:" << seen.str();
        EXPECT_LE(heard[i].heard * 10, ms + 10) << sounds[i].hz << " Hz is longer than it is:" << seen.str();
        EXPECT_NEAR(late[i], late[steady], 0.3)
            << sounds[i].hz << " Hz is not at its time beside the others:" << seen.str();
      }
      break;
    }
  }

  fs::path home_;
  fs::path folder_;
};

// Something on the screen that changes all the time.
std::unique_ptr<Child> busy_window(const std::string& title) {
  return std::make_unique<Child>(std::vector<std::string>{"xterm", "-T", title, "-geometry", "100x30+50+50",
                                                          "-e", "sh", "-c",
                                                          "while :; do date +%s%N; sleep 0.01; done"});
}

// How many recording streams read the named source itself.
int streams_reading(const std::string& source) {
  std::istringstream sources(capture_output("pactl list short sources"));
  std::string index;
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string i, name;
    if (fields >> i >> name && name == source) index = i;
  }
  int n = 0;
  std::istringstream outputs(capture_output("pactl list short source-outputs"));
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream fields(line);
    std::string i, from;
    if (fields >> i >> from && !index.empty() && from == index) ++n;
  }
  return n;
}

// Loads a null sink of that name; gives the module's number, empty when it failed.
std::string load_null_sink(const std::string& name) {
  std::string module = capture_output("pactl load-module module-null-sink sink_name=" + name + " rate=48000");
  while (!module.empty() && module.back() == '\n') module.pop_back();
  return module;
}

}  // namespace

// 40 dB below the tones' level of 0.5.
constexpr double kAbsent = 0.005;

TEST_F(Record, AScreenWithOtherProgramsSoundAndTheMicrophoneButNotOurOwn) {
  auto term = busy_window("busy");
  ASSERT_TRUE(wait_window("busy"));
  Child outside({"paplay", tone_file(440).string()});                       // another program's sound
  OwnChild ours({"paplay", tone_file(1000).string()});                      // the program's own call
  Child voice({"paplay", "--device=micwire", tone_file(660, 1).string()});  // into the microphone
  ASSERT_TRUE(wait_playing(3));

  RecState state;
  const auto started = start(state, screen_id(), 30, true, true);
  const std::string name = started.value("name", "");
  EXPECT_EQ(name.rfind("vesk chat ", 0), 0U);
  EXPECT_TRUE(fs::exists(folder_ / name)) << "the name is taken at start";
  const auto early = rec_status(state);
  EXPECT_EQ(early["name"], name);
  EXPECT_EQ(early["ended"], false);
  EXPECT_TRUE(early["error"].is_null());
  ASSERT_TRUE(record_for(state, 4)) << rec_status(state).dump();
  const auto status = rec_status(state);
  EXPECT_EQ(status.dump().rfind("{\"name\":", 0), 0U);
  EXPECT_EQ(status["system_sound"], true);
  EXPECT_EQ(status["mic"], true);
  auto stopped = rec_stop(state);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["name"], name);
  const fs::path path = (*stopped)["path"].get<std::string>();
  EXPECT_EQ(path, folder_ / name);
  EXPECT_EQ((*stopped)["secs"], 4);
  EXPECT_EQ((*stopped)["size"].get<std::uint64_t>(), fs::file_size(path));
  EXPECT_TRUE(rec_status(state).is_null());

  const auto p = probe(path);
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");
  // 4 s at 30 fps; a machine busy with other work gives some places up, never more.
  const auto times = frame_times(path);
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.back(), 3.8);
  EXPECT_GE(p.frames, 60);
  EXPECT_LE(p.frames, 125);
  const auto sound = decode_audio(path);
  EXPECT_GE(heard_share(sound, 440), 0.9) << "another program's sound is missing or patchy";
  EXPECT_LT(tone_level(sound, 1000), kAbsent) << "our own sound was recorded";
  EXPECT_GE(heard_share(sound, 660), 0.9) << "the microphone is missing or patchy";

  // The switch counts from when it is thrown. Off, the microphone is not heard, and its wire is not
  // taken as computer sound; on again, it is heard at once, with no backlog of the muted time.
  start(state, screen_id(), 30, true, true);
  // Thrown at a time of the file's clock; gives that time.
  auto switched = [&](bool on) {
    const auto started = clock_start(state).value_or(Clock::now());
    rec_set_mic(state, on);
    return std::chrono::duration<double>(Clock::now() - started).count();
  };
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  const double off = switched(false);
  ASSERT_TRUE(record_for(state, 2)) << rec_status(state).dump();
  const double on = switched(true);
  ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
  auto switching = rec_stop(state);
  ASSERT_TRUE(switching.ok()) << switching.error();
  const auto mixed = decode_audio((*switching)["path"].get<std::string>());
  EXPECT_GE(heard_share(mixed, 440), 0.9);
  EXPECT_GE(windows_heard_share(mixed, 660, off - 0.25, off - 0.05), 0.5)
      << "just before it was switched off at " << off << " s";
  EXPECT_LT(tone_level(mixed, 660, static_cast<std::size_t>((off + 0.05) * 48'000),
                       static_cast<std::size_t>((on - 0.05) * 48'000)),
            kAbsent)
      << "the microphone was recorded while off, from " << off << " s to " << on << " s";
  EXPECT_GE(windows_heard_share(mixed, 660, on + 0.05, on + 0.25), 0.5)
      << "just after it was switched on again at " << on << " s";

  // A recording started without the microphone never opens it, though its switch is on. (What
  // plays into its wire is then another program's sound like any other.)
  start(state, screen_id(), 30, true, false);
  ASSERT_TRUE(record_for(state, 3)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["mic"], true) << "a microphone nobody asked for is not missing";
  EXPECT_EQ(streams_reading("mic"), 0) << "the microphone was recorded without being asked for";
  auto without = rec_stop(state);
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_GE(heard_share(decode_audio((*without)["path"].get<std::string>()), 440), 0.9);
}

TEST_F(Record, ShortSoundsOfNewPlayersAndTheEndOfAStreamAreKept) {
  SmallQuantum desktop;
  ASSERT_TRUE(desktop.ready()) << "the speakers never came down to a small quantum";
  RecState state;
  start(state, screen_id(), 30, true, false);
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  // Notification sounds, each by a new player, then a longer sound that ends before the stop.
  const std::vector<ShortSound> sounds = {{500, 200},  {700, 200},  {900, 200},  {1100, 200},
                                          {1300, 200}, {1500, 200}, {1800, 2000}};
  ASSERT_TRUE(play_one_by_one(sounds));
  const int secs = rec_status(state)["secs"].get<int>();
  ASSERT_TRUE(record_for(state, secs + 1)) << rec_status(state).dump();
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const auto sound = decode_audio((*done)["path"].get<std::string>());
  // Judged against what the speakers played: a player that a busy machine holds up leaves gaps in its
  // own sound.
  const auto speakers = desktop.played();
  std::string seen;
  int short_ms = 0, short_played = 0;
  for (const auto& s : sounds) {
    const int heard = heard_ms(sound, s.hz);
    const int played = heard_ms(speakers, s.hz);
    seen += " " + std::to_string(s.hz) + " Hz: " + std::to_string(heard) + " of " + std::to_string(played) +
            " played, " + std::to_string(s.ms) + " ms long;";
    if (s.ms < 1000) {
      short_ms += heard;
      short_played += played;
    }
    // Whole but for its start, which plays before its stream can be followed; a machine busy with
    // other work may hold the following up a little longer now and then.
    EXPECT_GE(heard, played - 100) << seen;
    EXPECT_LE(heard, s.ms + 10) << seen;
  }
  std::printf("measured:%s\n", seen.c_str());
  ASSERT_GE(short_played, 6 * 150) << "the players could hardly play:" << seen;
  EXPECT_GE(short_ms, short_played - 6 * 50)
      << "more than 50 ms of each short sound's start is missing:" << seen;
}

// Speakers that idle at their default latency render far ahead: a new short stream then plays late,
// together with the next, or in one block before its monitor stream is connected. While it takes
// computer sound the recording holds them at a small latency, so that each sound plays, and is
// recorded, whole and at its time.
TEST_F(Record, ShortSoundsOfNewPlayersAreWholeAndOnTimeWhileTheSpeakersIdle) {
  ASSERT_EQ(streams_reading("speakers.monitor"), 0) << "another reader holds the speakers";
  // Notification sounds a second apart, each by a new player, then a longer sound.
  expect_whole_and_on_time(
      {{500, 200}, {700, 200}, {900, 200}, {1100, 200}, {1300, 200}, {1500, 200}, {1800, 2000}}, [] {},
      [] {});
}

// Headphones plugged in while it records: new players play into the new default sink, which the
// recording then holds in the speakers' place.
TEST_F(Record, ShortSoundsOfNewPlayersOnASinkMadeDefaultMidRecordingAreWholeAndOnTime) {
  const std::string module = load_null_sink("headphones");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(streams_reading("headphones.monitor"), 0) << "another reader holds the headphones";
  expect_whole_and_on_time(
      {{500, 200}, {700, 200}, {900, 200}, {1100, 200}, {1300, 200}, {1500, 200}},
      [] {
        sh("pactl set-default-sink headphones");
        // A player whose sink idles may run dry, and then is not judged: the hold is seen to itself.
        EXPECT_TRUE(within(5000, [] { return sink_latency("headphones").asked_us <= 10'000; }))
            << "the new default sink is not held";
        // Once they are held, what they had rendered ahead while idle plays first.
        within(10'000, [] {
          const auto latency = sink_latency("headphones");
          return latency.asked_us <= 10'000 && latency.ahead_us >= 0 && latency.ahead_us < 50'000;
        });
      },
      [] { sh("pactl set-default-sink speakers"); });
  sh("pactl unload-module " + module);
}

// The held sinks are those that the recorded streams play into and the default one, for as long as
// the recording takes computer sound; a sink that nothing is recorded from is left alone, and one
// that a recorded stream leaves is let go.
TEST_F(Record, TheSinksThatRecordedStreamsPlayIntoAreHeldAtASmallLatencyWhileTheyDo) {
  constexpr long kSmall = 10'000;  // µs
  auto asked = [](const char* sink) { return sink_latency(sink).asked_us; };
  ASSERT_GT(asked("speakers"), kSmall) << "something else holds the speakers";
  RecState state;
  start(state, screen_id(), 30, false, true);
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  EXPECT_GT(asked("speakers"), kSmall) << "held by a recording of the microphone alone";
  ASSERT_TRUE(rec_stop(state).ok());

  const std::string module = load_null_sink("headphones");
  ASSERT_FALSE(module.empty());
  start(state, screen_id(), 30, true, false);
  EXPECT_TRUE(within(5000, [&] { return asked("speakers") <= kSmall; })) << "the default sink is not held";
  EXPECT_GT(asked("headphones"), kSmall) << "a sink that nothing plays into is held";
  double moved = 0, stopped = 0;  // s on the recording's clock
  {
    // A program that plays into the other sink once the recording runs, then is moved to the
    // speakers: its sound is followed there, and the sink it left is let go.
    Child player({"paplay", "--device=headphones", tone_file(440).string()});
    ASSERT_TRUE(within(10'000, [] { return streams_reading("headphones.monitor") == 2; }))
        << "its sound and the hold on its sink are not both read";
    EXPECT_LE(asked("headphones"), kSmall) << "a sink that a recorded stream plays into is not held";
    std::istringstream inputs(capture_output("pactl list short sink-inputs"));
    std::string index;
    ASSERT_TRUE(inputs >> index);
    sh("pactl move-sink-input " + index + " speakers");
    moved = std::chrono::duration<double>(Clock::now() - clock_start(state).value_or(Clock::now())).count();
    EXPECT_TRUE(within(10'000, [] { return streams_reading("speakers.monitor") == 2; }))
        << "the moved stream is not followed to its new sink";
    EXPECT_TRUE(within(5000, [] { return streams_reading("headphones.monitor") == 0; }))
        << "the sink that the stream left is still held";
    ASSERT_TRUE(record_for(state, static_cast<int>(moved) + 5)) << rec_status(state).dump();
    stopped = std::chrono::duration<double>(Clock::now() - *clock_start(state)).count();
  }
  EXPECT_GT(asked("headphones"), kSmall);
  EXPECT_TRUE(within(5000, [] { return streams_reading("speakers.monitor") == 1; }))
      << "the moved stream's monitor stayed after it ended, or the default sink was let go";
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(streams_reading("speakers.monitor"), 0) << "held after the recording";
  EXPECT_EQ(streams_reading("headphones.monitor"), 0) << "held after the recording";
  // A new monitor stream's first sound can take two seconds to come.
  const auto sound = decode_audio((*done)["path"].get<std::string>());
  EXPECT_GE(windows_heard_share(sound, 440, stopped - 1.5, stopped - 0.2), 0.9)
      << "its sound is missing in the last second before it ended, " << stopped - moved
      << " s after it was moved";
  sh("pactl unload-module " + module);
}

TEST_F(Record, SoundIsWithinAFrameOfThePicture) {
  // The fixture flashes when it hears its beep; on a machine busy with other work it may hear it
  // late. Such a run is told by offsets that differ from beep to beep, and is tried again.
  for (int attempt = 1;; ++attempt) {
    Child fixture({"nice", "-n", "-10", FLASH_BEEP, "11"});
    const auto w = wait_window("flash beep");
    ASSERT_TRUE(w);
    RecState state;
    start(state, "window:" + std::to_string(w->id), 30, true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    auto done = rec_stop(state);
    ASSERT_TRUE(done.ok()) << done.error();
    const fs::path file = (*done)["path"].get<std::string>();
    const auto flashes = flash_times(file, w->width / 2, w->height / 2);
    const auto beeps = beep_times(decode_audio(file));
    std::ostringstream seen;
    for (double f : flashes) seen << " flash " << f;
    for (double b : beeps) seen << " beep " << b;
    ASSERT_GE(flashes.size(), 3U) << seen.str();
    ASSERT_GE(beeps.size(), 3U) << "the sound track has too few beeps:" << seen.str();
    std::vector<double> offsets;
    for (const double b : beeps) {
      const auto nearest = *std::min_element(flashes.begin(), flashes.end(), [&](double x, double y) {
        return std::abs(x - b) < std::abs(y - b);
      });
      offsets.push_back(b - nearest);
    }
    std::printf("measured:%s\n", seen.str().c_str());
    // A fixture on time gives the same offset for every beep, within the frame a flash waits for.
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    const bool steady = *high - *low < 0.045;
    // A flash shows in the first frame after it was drawn, up to a frame late. A starved display
    // server draws every flash late alike, which looks steady: that run is tried again too.
    const bool in_sync = *low > -2 * 0.0334 && *high < 0.0334;
    if ((!steady || !in_sync) && attempt < 4) continue;
    ASSERT_TRUE(steady) << "the offsets drift, or the fixture never ran on time:" << seen.str();
    EXPECT_GT(*low, -2 * 0.0334) << seen.str();
    EXPECT_LT(*high, 0.0334) << seen.str();
    break;
  }
}

TEST_F(Record, RefusalsLeaveNoFile) {
  RecState state;
  {
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    auto blind = rec_start(state, StartArgs{"screen:1", 30, false, false});
    auto malformed = rec_start(state, StartArgs{"screen:one", 30, false, false});
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(blind.ok());
    EXPECT_EQ(blind.error(), "Couldn't start recording: X11 error: cannot open the display");
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(), "That screen or window is gone. Pick it again.");
  }
  auto gone = rec_start(state, StartArgs{"window:1", 30, false, false});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "That screen or window is gone. Pick it again.");
  auto bad = rec_start(state, StartArgs{"screen:x", 30, false, false});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "That screen or window is gone. Pick it again.");
  EXPECT_EQ(files(), 0U);

  start(state, screen_id(), 5, false, false);
  auto twice = rec_start(state, StartArgs{screen_id(), 30, false, false});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "Already recording.");
  EXPECT_EQ(rec_status(state)["system_sound"], true);  // no sound asked for
  auto soundless = rec_stop(state);
  ASSERT_TRUE(soundless.ok()) << soundless.error();
  EXPECT_TRUE(probe((*soundless)["path"].get<std::string>()).audio_codec.empty())
      << "a sound track nobody asked for";
  auto none = rec_stop(state);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Not recording.");

  // A window too small to encode: nothing recorded, and the reserved file goes again.
  Child flat({"xeyes", "-geometry", "200x15+10+600"});
  const auto w = wait_window("xeyes");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->height, 15);
  const auto before = files();
  start(state, "window:" + std::to_string(w->id), 30, false, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rec_status(state)["secs"], 0);
  auto nothing = rec_stop(state);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "Nothing was recorded.");
  EXPECT_EQ(files(), before);
}

TEST_F(Record, ClosingTheRecordedWindowEndsTheRecordingAsClosed) {
  auto term = busy_window("to close");
  const auto w = wait_window("to close");
  ASSERT_TRUE(w);
  RecState state;
  start(state, "window:" + std::to_string(w->id), 30, false, false);
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["ended"], false);
  term->stop();
  ASSERT_TRUE(wait_status(state, "ended", true))
      << "closing the window did not end it: " << rec_status(state).dump();
  EXPECT_TRUE(rec_status(state)["error"].is_null());
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const auto p = probe((*done)["path"].get<std::string>());
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_GE(p.frames, 25);
  EXPECT_TRUE(p.audio_codec.empty()) << "no sound was asked for";
}

TEST_F(Record, ARemovedScreenEndsTheRecordingWithinASecondAtAnyFrameRate) {
  // A second monitor on the right half stands for a screen that is unplugged.
  ASSERT_EQ(sh("xrandr --setmonitor VIRT-RIGHT 960/254x1080/286+960+0 none"), 0);
  std::string id;
  {
    auto d = x11::open_display();
    for (const auto& m : x11::monitors(d.get())) {
      if (m.label == "VIRT-RIGHT") id = "screen:" + std::to_string(m.name);
    }
  }
  ASSERT_FALSE(id.empty());
  RecState state;
  start(state, id, 5, false, false);
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  const auto removed = Clock::now();
  sh("xrandr --delmonitor VIRT-RIGHT");
  ASSERT_TRUE(wait_status(state, "ended", true)) << "the removed screen was never noticed";
  EXPECT_TRUE(rec_status(state)["error"].is_null());
  const auto started = clock_start(state).value_or(removed);
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  // Frames keep their places on the schedule, so the last one tells when the removal was noticed:
  // at 5 fps, 30 frames would have been 6 s.
  const auto times = frame_times((*done)["path"].get<std::string>());
  ASSERT_FALSE(times.empty());
  EXPECT_LT(times.back(), std::chrono::duration<double>(removed - started).count() + 1.2);
}

TEST_F(Record, FinishedAtExitIsAPlayableFile) {
  auto term = busy_window("exit");
  ASSERT_TRUE(wait_window("exit"));
  std::string name;
  {
    RecState state;
    name = start(state, screen_id(), 60, false, true).value("name", "");
    ASSERT_TRUE(record_for(state, 2)) << rec_status(state).dump();
    finish_at_exit(state);
    EXPECT_TRUE(rec_status(state).is_null());
  }
  const auto p = probe(folder_ / name);
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");
  const auto times = frame_times(folder_ / name);
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.back(), 1.8);  // 2 s at 60 fps
  EXPECT_GE(p.frames, 60);
  // Paced by the times they are stamped with: no two closer than seven eighths of an interval.
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 7.0 / 8 / 60 - 0.0001) << "frames " << i - 1 << " and " << i;
  // Its header says how long it is: to the end of its frames or of its sound, whichever is later.
  const auto h = header_lengths(folder_ / name);
  const double video = times.back() + 1.0 / 60;
  EXPECT_NEAR(h.track.at(0), video, 0.001);
  EXPECT_NEAR(h.movie, std::max(video, stream_end(folder_ / name, "a")), 0.001);
  EXPECT_EQ(h.fragments, h.movie);
}

TEST_F(Record, StatusAnswersWhileAStartIsSettingUp) {
  // A start with sound first waits for the sound server; the window thread's commands meanwhile
  // answer without waiting for it.
  RecState state;
  std::thread starter([&] { (void)rec_start(state, StartArgs{screen_id(), 30, true, true}); });
  auto starting = [&] {
    const std::lock_guard lock(state.mutex);
    return state.starting;
  };
  // Tight polls, since the set-up may be short; each with a limit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!starting() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int answered_while_starting = 0;
  while (starting() && std::chrono::steady_clock::now() < limit) {
    const bool null = rec_status(state).is_null();
    rec_set_mic(state, true);
    if (null && starting()) ++answered_while_starting;
  }
  if (std::chrono::steady_clock::now() >= limit) {
    ADD_FAILURE() << "the start had not begun or was still setting up after 30 s";
    std::quick_exit(1);  // it may never return: do not wait for it
  }
  starter.join();
  EXPECT_GT(answered_while_starting, 0);
  EXPECT_FALSE(rec_status(state).is_null());
  ASSERT_TRUE(rec_stop(state).ok());
}

// A screen on which nothing is drawn is not read again, yet the file follows it: the pointer moved
// over it, and then the screen drawn anew, each show in the frames after them.
TEST_F(Record, AStillScreenFollowsThePointerAndWhatIsDrawnNext) {
  ASSERT_EQ(sh("xsetroot -solid black && xdotool mousemove 100 100"), 0);
  RecState state;
  start(state, screen_id(), 30, false, false);
  ASSERT_TRUE(record_for(state, 1)) << rec_status(state).dump();
  const auto started = clock_start(state).value_or(Clock::now());
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  ASSERT_EQ(sh("xdotool mousemove 600 400"), 0);
  const double moved = since_start();
  ASSERT_TRUE(record_for(state, static_cast<int>(moved) + 2)) << rec_status(state).dump();
  const double painted = since_start();
  ASSERT_EQ(sh("xsetroot -solid white"), 0);
  ASSERT_TRUE(record_for(state, static_cast<int>(painted) + 2)) << rec_status(state).dump();
  auto done = rec_stop(state);
  sh("xsetroot -solid black");
  ASSERT_TRUE(done.ok()) << done.error();
  const fs::path file = (*done)["path"].get<std::string>();
  const auto times = frame_times(file);
  ASSERT_FALSE(times.empty());
  auto picture = [&](double secs) { return picture_at(file, secs, "gray"); };
  auto brightest_near = [](const std::vector<std::uint8_t>& grey, int x, int y) {
    int most = -1;
    if (grey.size() != 1920U * 1080U) return most;
    for (int row = y - 20; row < y + 30; ++row) {
      for (int col = x - 20; col < x + 30; ++col)
        most = std::max<int>(most, grey[static_cast<std::size_t>(row) * 1920 + col]);
    }
    return most;
  };
  const auto before = picture(0.2);
  EXPECT_GT(brightest_near(before, 100, 100), 128) << "no pointer where it started";
  const auto after_move = picture((moved + painted) / 2);
  EXPECT_LT(brightest_near(after_move, 100, 100), 64) << "the pointer stayed where it was";
  EXPECT_GT(brightest_near(after_move, 600, 400), 128) << "the pointer did not show where it went";
  EXPECT_LT(brightest_near(after_move, 1500, 900), 64);
  const auto last = picture(times.back());
  EXPECT_GT(brightest_near(last, 1500, 900), 200) << "what was drawn on the still screen is missing";
}
