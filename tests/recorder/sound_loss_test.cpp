// Sound that fails during a recording shows in the status instead of being recorded as silence.
// This test ends the sound server, so it runs in a sandbox of its own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <sstream>

#include "helpers.hpp"
#include "recorder/commands.hpp"
#include "recorder/finish.hpp"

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
    const std::string cmd = file_bytes(entry.path() / "cmdline");
    if (cmd.rfind("pulseaudio", 0) == 0 &&
        cmd.find(std::string(scratch) + "/pulse/pulse.sock") != std::string::npos) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

// A sound server that takes the connection and never answers, and the one sound thing that points
// at it while the object lives.
class SilentServer {
 public:
  explicit SilentServer(const fs::path& dir) : path_(dir / "silent.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 8) == 0;
    previous_ = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + path_.string()).c_str(), 1);
  }
  ~SilentServer() {
    setenv("PULSE_SERVER", previous_.c_str(), 1);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool ok_ = false;
  std::string previous_;
};

}  // namespace

TEST(SoundLoss, ComputerSoundIsNotCalledLostWhileTheSoundServerIsSlowToAnswer) {
  const auto home = scratch("slow");
  setenv("HOME", home.c_str(), 1);
  RecState state;
  {
    SilentServer server(home);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, true}).ok());
    // The page tells the user once, at the first status that says so: it must not say it before
    // the sound is known to be lost.
    const auto first = rec_status(state);
    EXPECT_EQ(first["system_sound"], true) << first.dump();
    EXPECT_EQ(first["mic"], true) << first.dump();
  }
  // The server never answered, and went: then the sound is known to be lost.
  EXPECT_TRUE(wait_status(state, "system_sound", false)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["mic"], false);
  ASSERT_TRUE(rec_stop(state).ok());
  fs::remove_all(home);
}

TEST(SoundLoss, AFailingMicrophoneAndALostSoundServerShowInTheStatus) {
  const auto home = scratch("loss");
  setenv("HOME", home.c_str(), 1);
  auto d = x11::open_display();
  const std::string screen = "screen:" + std::to_string(x11::monitors(d.get()).at(0).name);
  Child outside({"paplay", tone_file(440).string()});
  ASSERT_TRUE(wait_playing(1));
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
  const auto first_frame = clock_start(state);
  ASSERT_TRUE(first_frame);
  const auto killed = Clock::now();
  kill(server, SIGKILL);
  EXPECT_TRUE(wait_status(state, "system_sound", false, 3000)) << rec_status(state).dump();
  EXPECT_EQ(rec_status(state)["ended"], false);  // the picture goes on

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const auto p = probe((*done)["path"].get<std::string>());
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");  // the track goes on, silent
  // What had come when the server went is still in the file, up to the moment it went.
  const double lost_at = std::chrono::duration<double>(killed - *first_frame).count();
  const auto heard = tone_windows(decode_audio((*done)["path"].get<std::string>()), 440);
  EXPECT_GT(heard.last_s, lost_at - 0.1)
      << "the sound ends " << lost_at - heard.last_s << " s before the server went";
  fs::remove_all(home);
}
