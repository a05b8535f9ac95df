// The recorder self-test, called as main() calls it, under Xvfb and a null-sink sound server.
#include <gtest/gtest.h>

#include <fstream>

#include "../recorder/helpers.hpp"
#include "main/self_test.hpp"

using namespace rectest;

namespace {

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// "recorded secs=3 bytes=123" -> 123
std::uint64_t bytes_of(const std::string& line) {
  const auto at = line.find("bytes=");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 6));
}

class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch("selftest"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(SelfTest, SourcesModeWritesThreeLinesAndASecondRunAppends) {
  Child eyes({"xeyes", "-geometry", "200x150+300+300"});
  ASSERT_TRUE(wait_window("xeyes"));
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "sources"), 0);
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "sources"), 0);
  const auto got = lines(dir_ / "report.txt");
  const std::vector<std::string> once = {"[sources] start, capture supported=true",
                                         "[sources] sources=2 screens=1 thumbs=2", "[sources] done"};
  ASSERT_EQ(got.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), once);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), once);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "only the report";
}

TEST_F(SelfTest, VideoModeRecordsTheFirstScreenWithoutSound) {
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "video"), 0);
  const auto got = lines(dir_ / "report.txt");
  ASSERT_EQ(got.size(), 7U);
  EXPECT_EQ(got[0], "[video] start, capture supported=true");
  EXPECT_EQ(got[1].rfind("[video] sources=", 0), 0U);
  EXPECT_EQ(got[2], "[video] capture started");
  EXPECT_EQ(got[3], "[video] after 3s: encoder=true error=None system sound ok=None");
  EXPECT_EQ(got[4], "[video] finishing");
  EXPECT_EQ(got[5].rfind("[video] recorded secs=", 0), 0U);
  EXPECT_EQ(got[6], "[video] done");
  const auto file = dir_ / "self-test-video.mp4";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(bytes_of(got[5]), fs::file_size(file));
  const auto p = probe(file);
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_TRUE(p.audio_codec.empty());
}

TEST_F(SelfTest, AudioModeRecordsAnotherProgramsSound) {
  sh("sox -q -n -r 48000 -c 2 /tmp/vesk-st-440.wav synth 8 sine 440 vol 0.5");
  Child tone({"paplay", "/tmp/vesk-st-440.wav"});
  ASSERT_TRUE(wait_playing(1)) << "the tone never played";
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "audio"), 0);
  const auto got = lines(dir_ / "report.txt");
  ASSERT_EQ(got.size(), 7U);
  EXPECT_EQ(got[3], "[audio] after 3s: encoder=true error=None system sound ok=Some(true)");
  const auto file = dir_ / "self-test-audio.mp4";
  EXPECT_EQ(probe(file).audio_codec, "aac");
  const auto sound = decode_audio(file);
  EXPECT_GE(heard_secs(sound, 440), 0.5) << "silent";
}

TEST_F(SelfTest, WithoutASoundServerAudioModeStillRecords) {
  const std::string saved = std::getenv("PULSE_SERVER") != nullptr ? std::getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-such-socket").string()).c_str(), 1);
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "audio"), 0);
  setenv("PULSE_SERVER", saved.c_str(), 1);
  const auto got = lines(dir_ / "report.txt");
  ASSERT_EQ(got.size(), 7U);
  EXPECT_EQ(got[3], "[audio] after 3s: encoder=true error=None system sound ok=Some(false)");
  EXPECT_TRUE(fs::exists(dir_ / "self-test-audio.mp4"));
}

// In a sandbox that shares the X socket but not shared memory, the server cannot attach ours: the
// picture is read plainly, previews and recording alike, whether the recorder opened X first (as the
// self-test does) or the window did (as in the desktop program).
TEST_F(SelfTest, WhereTheServerCannotShareOurMemoryThePictureIsReadPlainly) {
  Child eyes({"xeyes", "-geometry", "200x150+300+300"});
  ASSERT_TRUE(wait_window("xeyes"));
  for (const std::string first : {"recorder", "window"}) {
    const auto dir = dir_ / first;
    fs::create_directories(dir);
    const std::string flag = first == "window" ? " --window-first" : "";
    ASSERT_EQ(sh("unshare --ipc " + shell_quote(SELF_TEST_MAIN) + " " + shell_quote(dir.string()) + " video" +
                 flag),
              0);
    const auto got = lines(dir / "report.txt");
    ASSERT_EQ(got.size(), 7U) << first << " first";
    EXPECT_EQ(got[1], "[video] sources=2 screens=1 thumbs=2") << first << " first";
    EXPECT_EQ(got[3], "[video] after 3s: encoder=true error=None system sound ok=None") << first << " first";
    EXPECT_EQ(got[5].rfind("[video] recorded secs=", 0), 0U) << first << " first: " << got[5];
    EXPECT_EQ(probe(dir / "self-test-video.mp4").video_codec, "h264") << first << " first";
  }
}

TEST_F(SelfTest, NoDisplayAndOtherModes) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(vesk::self_test_recorder(dir_.string(), "video"), 0);
  setenv("DISPLAY", display.c_str(), 1);
  auto got = lines(dir_ / "report.txt");
  EXPECT_EQ(
      got, (std::vector<std::string>{"[video] start, capture supported=false",
                                     "[video] sources=0 screens=0 thumbs=0", "[video] no screen to record"}));

  // Modes that could leave the folder or forge report lines are refused and record nothing.
  fs::create_directories(dir_ / "in");
  for (const std::string& mode : std::vector<std::string>{"x/../../y", "a\nb", "a\x7f"}) {
    EXPECT_EQ(vesk::self_test_recorder((dir_ / "in").string(), mode), 0);
  }
  got = lines(dir_ / "in" / "report.txt");
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].rfind("[\"x/../../y\"] mode refused", 0), 0U);
  EXPECT_EQ(got[1].rfind("[\"a\\nb\"] mode refused", 0), 0U);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "in"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  // A mode that differs from "audio" by case or by a trailing blank records without sound, and is
  // carried exactly as written into the lines and the file name.
  for (const std::string mode : {"Audio", "audio "}) {
    const auto in = dir_ / ("run " + mode);
    fs::create_directories(in);
    EXPECT_EQ(vesk::self_test_recorder(in.string(), mode), 0);
    got = lines(in / "report.txt");
    ASSERT_EQ(got.size(), 7U) << mode;
    EXPECT_EQ(got[3], "[" + mode + "] after 3s: encoder=true error=None system sound ok=None");
    EXPECT_TRUE(fs::exists(in / ("self-test-" + mode + ".mp4"))) << mode;
  }
  // A missing folder gets no report.
  EXPECT_EQ(vesk::self_test_recorder((dir_ / "missing").string(), "sources"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}
