// The display going away in the middle of a recording: the capture ends by itself instead of the
// process, and the file is finished whole. This test ends its sandbox's X server.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers.hpp"
#include "recorder/commands.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

// The X server of this test's own sandbox: the one in the same network namespace.
pid_t our_x_server() {
  const auto ours = fs::read_symlink("/proc/self/ns/net");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    std::getline(comm, program);
    std::error_code ec;
    if (program == "Xvfb" && fs::read_symlink(entry.path() / "ns" / "net", ec) == ours)
      return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

}  // namespace

TEST(DisplayLoss, TheRecordingEndsAndItsFileIsWhole) {
  const auto home = scratch("xloss");
  setenv("HOME", home.c_str(), 1);
  Child tone({"paplay", tone_file(440).string()});
  ASSERT_TRUE(wait_playing(1));
  RecState state;
  ASSERT_TRUE(rec_start(state, StartArgs{screen_id(), 30, true, true}).ok());
  ASSERT_TRUE(record_for(state, 2)) << rec_status(state).dump();

  const pid_t server = our_x_server();
  ASSERT_GT(server, 0);
  kill(server, SIGTERM);
  ASSERT_TRUE(wait_status(state, "ended", true))
      << "the lost display did not end it: " << rec_status(state).dump();
  EXPECT_TRUE(rec_status(state)["error"].is_null());

  auto done = rec_stop(state);
  ASSERT_TRUE(done.ok()) << done.error();
  const std::string file = (*done)["path"].get<std::string>();
  const auto p = probe(file);
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");
  const double secs = std::atof(
      capture_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
  EXPECT_GE(secs, 1.9);
  EXPECT_GE(heard_share(decode_audio(file), 440), 0.9);
  fs::remove_all(home);
}
