// Recording through the commands under Xvfb, openbox and a null-sink sound server.
#include <gtest/gtest.h>

#include <sstream>

#include "helpers.hpp"
#include "recorder/commands.hpp"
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

  std::string screen_id() {
    auto d = x11::open_display();
    return "screen:" + std::to_string(x11::monitors(d.get()).at(0).name);
  }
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

  fs::path home_;
  fs::path folder_;
};

// Something on the screen that changes all the time.
std::unique_ptr<Child> busy_window(const std::string& title) {
  return std::make_unique<Child>(std::vector<std::string>{"xterm", "-T", title, "-geometry", "100x30+50+50",
                                                          "-e", "sh", "-c",
                                                          "while :; do date +%s%N; sleep 0.01; done"});
}

// Where the sound track starts to carry sound, skipping the codec's first frames.
std::size_t first_sound(const std::vector<float>& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 0.05F) return std::min(s.size(), i + 4'800);
  }
  return s.size();
}

}  // namespace

TEST_F(Record, FourSecondsOfAScreenWithOtherProgramsSoundButNotOurOwn) {
  sh("sox -q -n -r 48000 -c 2 /tmp/vesk-440.wav synth 8 sine 440 vol 0.5");
  sh("sox -q -n -r 48000 -c 2 /tmp/vesk-1000.wav synth 8 sine 1000 vol 0.5");
  sh("sox -q -n -r 48000 -c 1 /tmp/vesk-660.wav synth 8 sine 660 vol 0.5");
  auto term = busy_window("busy");
  ASSERT_TRUE(wait_window("busy"));
  Child outside({"paplay", "/tmp/vesk-440.wav"});                    // another program's sound
  OwnChild ours({"paplay", "/tmp/vesk-1000.wav"});                   // the program's own call
  Child voice({"paplay", "--device=micwire", "/tmp/vesk-660.wav"});  // into the microphone
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  RecState state;
  const auto started = start(state, screen_id(), 30, true, true);
  const std::string name = started.value("name", "");
  EXPECT_EQ(name.rfind("vesk chat ", 0), 0U);
  EXPECT_TRUE(fs::exists(folder_ / name)) << "the name is taken at start";
  const auto early = rec_status(state);
  EXPECT_EQ(early["name"], name);
  EXPECT_EQ(early["ended"], false);
  EXPECT_TRUE(early["error"].is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto status = rec_status(state);
  EXPECT_EQ(status.dump().rfind("{\"name\":", 0), 0U);
  EXPECT_GE(status["secs"].get<int>(), 2);
  EXPECT_EQ(status["system_sound"], true);
  EXPECT_EQ(status["mic"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
  EXPECT_GE(p.frames, 85);  // about 120; a machine busy with other work drops some
  EXPECT_LE(p.frames, 125);
  const auto sound = decode_audio(path);
  // The null sink's monitor delivers its first sound a second or more after connecting: judge what
  // follows the first sound.
  const std::size_t from = first_sound(sound);
  ASSERT_LT(from, 48'000 * 5 / 2) << "no sound in the first 2.5 s";
  EXPECT_GE(heard_secs(sound, 440), 0.5) << "another program's sound is missing";
  EXPECT_LT(tone_level(sound, 1000, from), 0.01) << "our own sound was recorded";
  EXPECT_GE(heard_secs(sound, 660), 0.5) << "the microphone is missing";

  // With the microphone switched off it is not heard, and its wire is not taken as computer sound.
  start(state, screen_id(), 30, true, true);
  rec_set_mic(state, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  auto muted = rec_stop(state);
  ASSERT_TRUE(muted.ok()) << muted.error();
  const auto quiet = decode_audio((*muted)["path"].get<std::string>());
  const std::size_t end = first_sound(quiet);
  ASSERT_LT(end, quiet.size()) << "no sound at all";
  EXPECT_GE(heard_secs(quiet, 440), 0.5);
  EXPECT_LT(tone_level(quiet, 660, end), 0.01) << "the muted microphone was recorded";
}

// Times (s) at which the middle of the picture turns white, and at which a beep starts.
std::vector<double> flash_times(const fs::path& file, int x, int y) {
  std::vector<double> pts;
  std::istringstream list(capture_output(
      "ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + file.string() + "'"));
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) pts.push_back(std::atof(line.c_str()));
  }
  const std::string crop = "crop=20:20:" + std::to_string(x) + ":" + std::to_string(y) + ",scale=1:1";
  const std::string luma = capture_output("ffmpeg -v error -i '" + file.string() + "' -vf " + crop +
                                          " -f rawvideo -pix_fmt gray -");
  std::vector<double> out;
  for (std::size_t i = 1; i < luma.size() && i < pts.size(); ++i) {
    if (static_cast<unsigned char>(luma[i]) > 128 && static_cast<unsigned char>(luma[i - 1]) <= 128)
      out.push_back(pts[i]);
  }
  return out;
}

std::vector<double> beep_times(const std::vector<float>& sound) {
  std::vector<double> out;
  std::size_t last = 0;
  bool any = false;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (std::abs(sound[i]) < 0.15F) continue;
    if (!any || i - last > 24'000) out.push_back(static_cast<double>(i) / 48'000);
    last = i;
    any = true;
  }
  return out;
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
    if (!steady && attempt < 4) continue;
    ASSERT_TRUE(steady) << "the offsets drift, or the fixture never ran on time:" << seen.str();
    // A flash shows in the first frame after it was drawn, up to a frame late.
    EXPECT_GT(*low, -2 * 0.0334) << seen.str();
    EXPECT_LT(*high, 0.0334) << seen.str();
    break;
  }
}

TEST_F(Record, RefusalsLeaveNoFile) {
  RecState state;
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
  rec_set_mic(state, true);                            // nothing to switch
  ASSERT_TRUE(rec_stop(state).ok());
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
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(rec_status(state)["ended"], false);
  term->stop();
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = rec_status(state)["ended"].get<bool>();
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(rec_status(state)["error"].is_null());
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const auto p = probe((*done)["path"].get<std::string>());
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_GE(p.frames, 25);
  EXPECT_TRUE(p.audio_codec.empty()) << "no sound was asked for";
}

TEST_F(Record, FinishedAtExitIsAPlayableFile) {
  auto term = busy_window("exit");
  ASSERT_TRUE(wait_window("exit"));
  std::string name;
  {
    RecState state;
    name = start(state, screen_id(), 60, false, true).value("name", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    finish_at_exit(state);
    EXPECT_TRUE(rec_status(state).is_null());
  }
  const auto p = probe(folder_ / name);
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");
  EXPECT_GE(p.frames, 70);  // 60 fps
}

TEST_F(Record, StatusAnswersAtOnceWhileAStartIsSettingUp) {
  RecState state;
  std::thread starter([&] { (void)rec_start(state, StartArgs{screen_id(), 30, true, true}); });
  // The start's slow part runs without the state's lock: the window thread's commands never wait on it.
  for (int i = 0; i < 50; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    (void)rec_status(state);
    rec_set_mic(state, true);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  starter.join();
  EXPECT_FALSE(rec_status(state).is_null());
  ASSERT_TRUE(rec_stop(state).ok());
}
