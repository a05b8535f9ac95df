// Sound that fails during a recording shows in the status instead of being recorded as silence.
// This test ends the sound server, so it runs in a sandbox of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers.hpp"
#include "recorder/commands.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

std::string module_id(const std::string& name) {
  const auto list = capture_output("pactl list short modules");
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(name) != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return {};
}

pid_t sound_server_pid() {
  const char* scratch = std::getenv("VESK_SCRATCH");
  if (scratch == nullptr) return 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.rfind("pulseaudio", 0) == 0 &&
        cmd.find(std::string(scratch) + "/pulse/pulse.sock") != std::string::npos) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

}  // namespace

TEST(SoundLoss, AFailingMicrophoneAndALostSoundServerShowInTheStatus) {
  const auto home = scratch("loss");
  setenv("HOME", home.c_str(), 1);
  auto d = x11::open_display();
  const std::string screen = "screen:" + std::to_string(x11::monitors(d.get()).at(0).name);
  RecState state;
  auto started = rec_start(state, StartArgs{screen, 30, true, true});
  ASSERT_TRUE(started.ok()) << started.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(rec_status(state)["mic"], true);
  EXPECT_EQ(rec_status(state)["system_sound"], true);

  // The microphone goes away.
  const auto mic = module_id("module-remap-source");
  ASSERT_FALSE(mic.empty());
  sh("pactl unload-module " + mic);
  EXPECT_TRUE(wait_status(state, "mic", false, 3000)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["system_sound"], true);

  // Then the whole sound server: the one this test's sandbox started, found by its socket.
  const auto server = sound_server_pid();
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  EXPECT_TRUE(wait_status(state, "system_sound", false, 3000)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["ended"], false);  // the picture goes on

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const auto p = probe((*done)["path"].get<std::string>());
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");  // the track goes on, silent
  fs::remove_all(home);
}
