// The MP4 writer on its own, fed a made-up scene: what is on disk plays at every moment, finishing
// adds to the file without rewriting it, and a failed write still leaves a file that plays.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "helpers.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/aac_sound.hpp"
#include "recorder/linux/block_map.hpp"
#include "recorder/linux/encoder.hpp"
#include "recorder/linux/mp4_header.hpp"
#include "recorder/linux/picture_pool.hpp"
#include "recorder/linux/sources.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFps = 30;

// Frame i: grey with a white bar at x = 4i (so a picture tells its time) over a band of noise that
// keeps the bit rate up.
class Scene {
 public:
  Scene() : pixels_(static_cast<std::size_t>(kW) * kH * 4) {}
  Frame frame(int i) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        std::uint8_t v = 96;
        if (x >= bar_x(i) && x < bar_x(i) + 8) v = 255;
        if (y >= kH / 2) v = static_cast<std::uint8_t>((seed_ = seed_ * 1103515245U + 12345U) >> 24);
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kW + x) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
    const Clock::time_point at(std::chrono::microseconds(1'000'000 + i * 1'000'000LL / kFps));
    return Frame{pixels_.data(), kW * 4, kW, kH, at};
  }
  static int bar_x(int i) { return (4 * i) % (kW - 8); }

 private:
  std::vector<std::uint8_t> pixels_;
  std::uint32_t seed_ = 1;
};

EncoderSettings settings(const fs::path& path, bool audio) {
  return EncoderSettings{path, kW, kH, kFps, video_bitrate(kW, kH, kFps), audio};
}

double duration(const fs::path& file) {
  const auto text =
      capture_output("ffprobe -v quiet -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
  return text.empty() ? 0 : std::atof(text.c_str());
}

// Where the white bar stands in the top half of a picture; -1 when there is none.
int bar_in(const std::vector<std::uint8_t>& bgrx) {
  if (bgrx.size() != static_cast<std::size_t>(kW) * kH * 4) return -1;
  for (int x = 0; x < kW; ++x) {
    if (bgrx[(static_cast<std::size_t>(kH / 4) * kW + x) * 4 + 1] > 200) return x;
  }
  return -1;
}

// Writes past `bytes` fail (EFBIG) instead of ending the process, while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace

TEST(Mp4Writer, WhatIsOnDiskPlaysWhileRecordingAndTheFinishedHeaderSaysItsLength) {
  const auto dir = scratch("mp4");
  const auto file = dir / "a.mp4";
  auto made = make_ffmpeg_encoder(settings(file, true));
  ASSERT_TRUE(made.ok()) << made.error();
  auto& enc = *made.value();
  Scene scene;
  const std::vector<std::uint8_t> tick(48'000 / kFps * 4, 0);  // a frame's worth of silence
  for (int i = 0; i < 6 * kFps; ++i) {
    ASSERT_TRUE(enc.send_frame(scene.frame(i)).ok());
    ASSERT_TRUE(enc.audio_input(tick).ok());
  }
  // Still recording: the file as it stands now is what a kill would leave.
  ASSERT_TRUE(within(20'000, [&] { return duration(file) >= 4.0; }))
      << "6 s sent, yet the file on disk plays only " << duration(file) << " s";
  const std::string before = file_bytes(file);
  const fs::path killed = dir / "killed.mp4";
  { std::ofstream(killed, std::ios::binary) << before; }
  EXPECT_EQ(probe(killed).video_codec, "h264");
  EXPECT_EQ(probe(killed).audio_codec, "aac");
  // A seek finds the picture of its time, and the thumbnail code makes a preview of it.
  const auto picture = picture_at(killed, 2.0);
  EXPECT_NEAR(bar_in(picture), Scene::bar_x(2 * kFps), 4);
  const auto thumb = encode_thumbnail(picture.data(), kW * 4, kW, kH);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(thumb->rfind("data:image/jpeg;base64,", 0), 0U);

  ASSERT_TRUE(enc.finish().ok());
  // Finishing adds the last fragment and writes the length into the header; nothing else moves.
  const std::string after = file_bytes(file);
  const std::size_t header = before.find("moof") - 4;
  EXPECT_EQ(after.compare(header, before.size() - header, before, header), 0) << "finishing rewrote the file";
  EXPECT_NEAR(duration(file), 6.0, 0.1);
  EXPECT_EQ(probe(file).frames, 6 * kFps);
  EXPECT_NEAR(bar_in(picture_at(file, 5.0)), Scene::bar_x(5 * kFps), 4);
  // What a player that trusts the header reads: the length of the frames (and of the sound, which
  // the codec pads to its frame), each track's in its own headers.
  const auto h = header_lengths(file);
  const double frames_end = frame_times(file).back() + 1.0 / kFps;
  const double video = stream_end(file, "v");
  const double sound = stream_end(file, "a");
  EXPECT_NEAR(video, frames_end, 0.001);
  EXPECT_NEAR(h.movie, std::max(video, sound), 0.001);
  EXPECT_NEAR(h.movie, frames_end, 1.0 / kFps);
  EXPECT_NEAR(h.fragments, h.movie, 0.001);
  ASSERT_EQ(h.track.size(), 2U);
  ASSERT_EQ(h.media.size(), 2U);
  EXPECT_NEAR(h.track[0], video, 0.001);
  EXPECT_NEAR(h.media[0], video, 0.0001);
  EXPECT_NEAR(h.track[1], sound, 0.001);
  EXPECT_NEAR(h.media[1], sound, 0.0001);
  fs::remove_all(dir);
}

namespace {

std::string be(std::uint64_t v, int width) {
  std::string out(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, v >>= 8U)
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xffU);
  return out;
}
std::string box(const std::string& type, const std::string& body) {
  return be(8 + body.size(), 4) + type + body;
}
// A version-0 full box: version, flags, then the fields.
std::string full(const std::string& type, const std::string& fields) {
  return box(type, std::string(4, '\0') + fields);
}

// A fragmented file's movie box as the muxer writes it, up to the length fields; `after_mvex` is the
// box that follows the movie-extends box.
std::string movie_box(const std::string& after_mvex) {
  const std::string zero = be(0, 4);
  const std::string mvhd = full("mvhd", zero + zero + be(1000, 4) + zero);
  const std::string tkhd = full("tkhd", zero + zero + be(1, 4) + zero + zero);
  const std::string mdhd = full("mdhd", zero + zero + be(90'000, 4) + zero);
  const std::string trak = box("trak", tkhd + box("mdia", mdhd));
  return box("moov", mvhd + trak + box("mvex", full("trex", std::string(20, '\0'))) + after_mvex);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace

// The header's room for the whole length is taken from the box after the movie-extends box, so that
// the movie box keeps its size; where that box cannot give it, the header stays as it is. A length
// too long for a 32-bit field says "unknown" there, and the 64-bit fragment duration holds it whole.
// The sound's last frame is padded with silence; a torn last sample, which no frame can hold, is left
// out rather than padded for ever.
TEST(AacSound, TheEndIsPaddedAndATornLastSampleIsLeftOut) {
  auto sound = AacSound::open(false);
  ASSERT_TRUE(sound.ok()) << sound.error();
  int packets = 0;
  const PacketOut out = [&](AVPacket& /*packet*/) -> vesk::Result<void> {
    if (++packets > 50) return vesk::err("the sound never ends");
    return {};
  };
  for (const std::size_t extra : {0, 2}) {
    packets = 0;
    const std::vector<std::uint8_t> bytes(1024 * 4 * 3 / 2 + extra, 0);  // a frame and a half
    ASSERT_TRUE(sound->take(bytes, out).ok());
    const auto done = sound->finish(out);
    EXPECT_TRUE(done.ok()) << extra << " bytes more: " << done.error();
    EXPECT_LE(packets, 4) << extra << " bytes more";
    sound = AacSound::open(false);
  }
}

TEST(Mp4Header, RoomForTheLengthKeepsTheBoxesSizeAndALongLengthIsNeverCut) {
  struct Case {
    const char* name;
    std::string after_mvex;
    bool room;
  };
  const Case cases[] = {
      {"the muxer's name of itself", box("udta", std::string(90, 'x')), true},
      {"exactly the room", box("free", std::string(12, '\0')), true},
      {"room but for less than a box", box("udta", std::string(16, 'x')), false},
      {"too little room", box("udta", std::string(4, 'x')), false},
      {"another kind of box", box("meta", std::string(90, 'x')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = bytes_of(movie_box(c.after_mvex));
    auto moov = before;
    EXPECT_EQ(add_fragment_duration(moov), c.room);
    ASSERT_EQ(moov.size(), before.size());
    if (!c.room) {
      EXPECT_EQ(moov, before);
    }
    const TrackLength fourteen_hours{14ULL * 3600 * 90'000, 1, 90'000};
    ASSERT_TRUE(write_durations(moov, {&fourteen_hours, 1}).ok());
    const auto h = header_lengths_of(std::string(moov.begin(), moov.end()));
    EXPECT_EQ(h.movie, 14 * 3600.0);
    ASSERT_EQ(h.track.size(), 1U);
    EXPECT_EQ(h.track[0], 14 * 3600.0);
    EXPECT_EQ(h.media[0], 4294967295.0 / 90'000) << "a length cut to 32 bits";
    EXPECT_EQ(h.fragments, c.room ? 14 * 3600.0 : -1);
  }
}

TEST(Mp4Writer, AFailedWriteEndsTheRecordingWithItsTextAndLeavesAFileThatPlays) {
  const auto dir = scratch("mp4-full");
  const auto file = dir / "full.mp4";
  auto shared = std::make_shared<Shared>();
  Capturer capturer(CaptureArgs{file, shared, kFps, false}, make_ffmpeg_encoder);
  Scene scene;
  {
    const FileSizeLimit limit(1'500'000);  // a disk that fills up after a few seconds
    int i = 0;
    while (capturer.on_frame(scene.frame(i)).ok()) {
      ASSERT_LT(++i, 120 * kFps) << "no write ever failed";
    }
  }
  EXPECT_TRUE(shared->ended);
  const auto status_error = kept_error(*shared);
  ASSERT_TRUE(status_error.has_value());
  EXPECT_EQ(status_error->rfind("Recording stopped: ", 0), 0U) << *status_error;

  Recording r;
  r.shared = shared;
  r.path = file;
  r.name = "full.mp4";
  auto done = finish_recording(std::move(r));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Couldn't finish the file: " + status_error->substr(19));
  // The fragment that the failed write cut short may lose its pictures; those before it play.
  const double secs = duration(file);
  EXPECT_GT(secs, 2.0) << "what was written before the failure does not play";
  EXPECT_GE(probe(file).frames, static_cast<int>((secs - 1.2) * kFps));
  fs::remove_all(dir);
}

// The user may rename or remove the file in a file manager while it records, or put another in its
// place: the recording's own file is finished wherever it now is, and is a success; the size is that
// of what is at the path, none when nothing is.
TEST(Mp4Writer, AFileRenamedOrRemovedWhileItRecordsIsStillFinished) {
  struct Case {
    const char* name;
    bool keep_moved;       // renamed (else removed)
    bool another_at_path;  // and another file took its name
  };
  const Case cases[] = {{"renamed", true, false}, {"removed", false, false}, {"replaced", true, true}};
  for (const auto& c : cases) {
    const auto dir = scratch("mp4-moved");
    const auto file = dir / "a.mp4";
    const auto moved = dir / "b.mp4";
    const std::string other = "another file, not a recording\n";
    auto shared = std::make_shared<Shared>();
    Capturer capturer(CaptureArgs{file, shared, kFps, false}, make_ffmpeg_encoder);
    Scene scene;
    for (int i = 0; i < 3 * kFps; ++i) {
      ASSERT_TRUE(capturer.on_frame(scene.frame(i)).ok()) << c.name;
      if (i != kFps) continue;
      if (c.keep_moved) {
        fs::rename(file, moved);
      } else {
        fs::remove(file);
      }
      if (c.another_at_path) std::ofstream(file, std::ios::binary) << other;
    }
    Recording r;
    r.shared = shared;
    r.path = file;
    r.name = "a.mp4";
    auto done = finish_recording(std::move(r));
    EXPECT_TRUE(done.ok()) << c.name << ": " << (done.ok() ? "" : done.error());
    if (done.ok()) {
      EXPECT_EQ(done->size, c.another_at_path ? other.size() : 0U) << c.name;
    }
    if (c.another_at_path) {
      EXPECT_EQ(file_bytes(file), other) << "the file that took its name was changed";
    }
    if (c.keep_moved) {
      EXPECT_NEAR(header_lengths(moved).movie, 3.0, 1.0 / kFps) << c.name;
      EXPECT_EQ(probe(moved).frames, 3 * kFps) << c.name;
    }
    fs::remove_all(dir);
  }
}

// Readied before the first frame (its codec has already encoded frames of its own): the file still
// appears only with that frame, starts with a key frame at 0 holding that frame's picture, and keeps
// every frame. A first frame of another size gets an encoder of its own size.
TEST(Mp4Writer, AReadiedEncoderWritesTheSameFileAsOneMadeAtTheFirstFrame) {
  const auto dir = scratch("mp4-warm");
  const auto file = dir / "warm.mp4";
  auto factory = warm_ffmpeg_encoder(settings(file, true));
  EXPECT_FALSE(fs::exists(file)) << "the file is made before the first frame";
  auto shared = std::make_shared<Shared>();
  Capturer capturer(CaptureArgs{file, shared, kFps, true}, factory);
  Scene scene;
  for (int i = 0; i < 3 * kFps; ++i) ASSERT_TRUE(capturer.on_frame(scene.frame(i)).ok());
  Recording r;
  r.shared = shared;
  r.path = file;
  r.name = "warm.mp4";
  ASSERT_TRUE(finish_recording(std::move(r)).ok());
  EXPECT_EQ(probe(file).frames, 3 * kFps);
  const auto first = capture_output(
      "ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
      "packet=pts_time,flags -of csv=p=0 '" +
      file.string() + "'");
  EXPECT_EQ(first.rfind("0.000000,K", 0), 0U) << "the first packet is no key frame at 0: " << first;
  EXPECT_NEAR(bar_in(picture_at(file, 0.0)), Scene::bar_x(0), 4);

  const auto other = dir / "other.mp4";
  auto readied_for_other_size = warm_ffmpeg_encoder(EncoderSettings{other, 640, 480, kFps, 0, false});
  auto made = readied_for_other_size(settings(other, false));
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made.value()->send_frame(scene.frame(0)).ok());
  ASSERT_TRUE(made.value()->finish().ok());
  EXPECT_EQ(capture_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                           "csv=p=0 '" +
                           other.string() + "'"),
            "320,240\n");
  fs::remove_all(dir);
}

// A still screen is not read again: a frame marked unchanged is encoded from the picture before it,
// whatever its buffer holds, and still counts as a frame of its own at its own time.
TEST(Mp4Writer, AnUnchangedFrameRepeatsThePictureBeforeItAtItsOwnTime) {
  const auto dir = scratch("mp4-still");
  const auto file = dir / "still.mp4";
  auto made = make_ffmpeg_encoder(settings(file, false));
  ASSERT_TRUE(made.ok()) << made.error();
  Scene scene;
  for (int i = 0; i < 2 * kFps; ++i) {
    Frame f = scene.frame(i);
    f.unchanged = i >= 10 && i < 40;  // the bar stays where frame 9 had it
    ASSERT_TRUE(made.value()->send_frame(f).ok());
  }
  ASSERT_TRUE(made.value()->finish().ok());
  EXPECT_EQ(frame_times(file).size(), static_cast<std::size_t>(2 * kFps));
  EXPECT_NEAR(header_lengths(file).movie, 2.0, 0.001) << "the repeats do not count in the file's length";
  EXPECT_NEAR(bar_in(picture_at(file, 30.0 / kFps)), Scene::bar_x(9), 4);
  EXPECT_NEAR(bar_in(picture_at(file, 45.0 / kFps)), Scene::bar_x(45), 4);
  fs::remove_all(dir);
}

// A window that shrank to an odd size: its frames are copied whole into the top-left corner, its last
// column and row too, and black fills the rest.
TEST(Mp4Writer, ASmallerFrameOfOddSizeKeepsItsLastColumnAndRow) {
  constexpr int w = kW - 3;
  constexpr int h = kH - 3;
  const auto dir = scratch("mp4-odd");
  const auto file = dir / "odd.mp4";
  auto made = make_ffmpeg_encoder(settings(file, false));
  ASSERT_TRUE(made.ok()) << made.error();
  // Grey, with a white last column and row.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x == w - 1 || y == h - 1) std::fill_n(&pixels[(static_cast<std::size_t>(y) * w + x) * 4], 4, 255);
    }
  }
  for (int i = 0; i < kFps / 2; ++i) {
    const Clock::time_point at(std::chrono::microseconds(1'000'000 + i * 1'000'000LL / kFps));
    ASSERT_TRUE(made.value()->send_frame(Frame{pixels.data(), w * 4, w, h, at}).ok());
  }
  ASSERT_TRUE(made.value()->finish().ok());
  const auto grey = picture_at(file, 0.2, "gray");
  ASSERT_EQ(grey.size(), static_cast<std::size_t>(kW) * kH);
  auto at = [&](int x, int y) { return static_cast<int>(grey[static_cast<std::size_t>(y) * kW + x]); };
  EXPECT_GT(at(w - 1, h / 2), 200) << "the last column is lost";
  EXPECT_GT(at(w / 2, h - 1), 200) << "the last row is lost";
  EXPECT_NEAR(at(w / 2, h / 2), 128, 12);
  EXPECT_LT(at(w + 1, h / 2), 40) << "no black beside the picture";
  EXPECT_LT(at(w / 2, h + 1), 40) << "no black below the picture";
  fs::remove_all(dir);
}

// A new picture costs its page faults, so the queue's pictures are made only as far as the recording
// needs them, and not by the capture: the pool keeps some free beyond those in use, made on a thread
// of its own as soon as a stall takes them. As many as the frames that come while it makes one (up
// to 280 ms), so that a stall the queue can take does not leave the capture to make them.
TEST(PicturePool, KeepsAFewFreeAheadOfNeedMadeOnItsOwnThread) {
  struct Lead {
    std::uint32_t fps;
    std::size_t queue;
    std::size_t ahead;
  };
  for (const Lead l : {Lead{60, 30, 17}, Lead{30, 15, 9}, Lead{5, 8, 2}, Lead{60, 8, 8}}) {
    EXPECT_EQ(pictures_ahead(l.fps, l.queue), l.ahead) << l.fps << " fps, a queue of " << l.queue;
  }
  PicturePool pool(kW, kH, 20, 4);
  ASSERT_TRUE(pool.fill(8).ok());
  std::vector<FramePtr> held;
  auto hold = [&](int n) {
    for (int i = 0; i < n; ++i) held.push_back(std::move(pool.take().value()));
  };
  hold(3);  // a calm recording: enough are free
  EXPECT_EQ(pool.made(), 8U) << "a calm recording makes more than the pictures it starts with";
  hold(3);  // a stall: two free are left
  EXPECT_TRUE(within(10'000, [&] { return pool.spare() >= 4; }))
      << "the pool did not grow ahead of the next frames; free: " << pool.spare();
  EXPECT_EQ(pool.made(), 10U);
  for (auto& p : held) pool.give_back(std::move(p));
  EXPECT_EQ(pool.spare(), 10U);
}

// The sync figures read flashes off the file: a flash after missing frames keeps its own time.
TEST(Mp4Writer, AFlashAfterMissingFramesIsReadAtItsOwnTime) {
  const auto dir = scratch("mp4-flash");
  const auto file = dir / "flash.mp4";
  auto made = make_ffmpeg_encoder(settings(file, false));
  ASSERT_TRUE(made.ok()) << made.error();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH * 4);
  for (int i = 0; i < 2 * kFps; ++i) {
    if (i >= 10 && i < 20) continue;  // places given up
    std::fill(pixels.begin(), pixels.end(), i == 40 ? 255 : 32);
    const Clock::time_point at(std::chrono::microseconds(1'000'000 + i * 1'000'000LL / kFps));
    ASSERT_TRUE(made.value()->send_frame(Frame{pixels.data(), kW * 4, kW, kH, at}).ok());
  }
  ASSERT_TRUE(made.value()->finish().ok());
  const auto flashes = flash_times(file, kW / 2, kH / 2);
  ASSERT_EQ(flashes.size(), 1U);
  EXPECT_NEAR(flashes[0], 40.0 / kFps, 0.002);
  fs::remove_all(dir);
}

namespace {

// A 4:2:0 picture whose rows are longer than the picture, with a pattern in every plane.
struct Picture {
  Picture(int width, int height) : w(width), h(height) {
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : (w + 1) / 2;
      const int ph = p == 0 ? h : (h + 1) / 2;
      stride[p] = pw + 24;
      plane[p].resize(static_cast<std::size_t>(stride[p]) * ph);
      for (std::size_t i = 0; i < plane[p].size(); ++i) plane[p][i] = static_cast<std::uint8_t>(i * 7 + p);
    }
  }
  Planes planes() const {
    return {{plane[0].data(), plane[1].data(), plane[2].data()}, {stride[0], stride[1], stride[2]}};
  }
  std::uint8_t& at(int p, int x, int y) { return plane[p][static_cast<std::size_t>(y) * stride[p] + x]; }
  int w, h;
  std::array<std::vector<std::uint8_t>, 3> plane;
  std::array<int, 3> stride{};
};

}  // namespace

// Each block's flag says whether any of its pixels changed, in any plane, and nothing else does.
TEST(UnchangedBlocks, FlagOnlyTheBlocksWhosePixelsChanged) {
  struct Pixel {
    int plane, x, y;
  };
  struct Case {
    const char* name;
    int w, h;
    std::vector<Pixel> changed;
    int block;  // the one block then flagged as changed; -1: none
  };
  const Case cases[] = {
      {"identical picture", 64, 48, {}, -1},
      {"one pixel inside a block", 64, 48, {{0, 20, 21}}, 1 * 4 + 1},
      {"a block's last column", 64, 48, {{0, 15, 3}}, 0},
      {"the next block's first column", 64, 48, {{0, 16, 3}}, 1},
      {"a block's last row", 64, 48, {{0, 40, 15}}, 2},
      {"the next block's first row", 64, 48, {{0, 40, 16}}, 4 + 2},
      {"colour only, U, a block's last column", 64, 48, {{1, 7, 2}}, 0},
      {"colour only, V, the next block", 64, 48, {{2, 8, 9}}, 4 + 1},
      {"a partial block at the right", 50, 34, {{0, 49, 5}}, 3},
      {"a partial block at the bottom", 50, 34, {{0, 2, 33}}, 2 * 4},
      {"the last pixel of a partial corner", 50, 34, {{0, 49, 33}}, 2 * 4 + 3},
      {"colour of a partial corner", 50, 34, {{2, 24, 16}}, 2 * 4 + 3},
      {"beyond the right edge, in the row's padding", 50, 34, {{0, 55, 5}}, -1},
      {"a row that changed, and its padding", 50, 34, {{0, 20, 5}, {0, 55, 5}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture before(c.w, c.h);
    Picture now = before;
    for (const auto& p : c.changed) now.at(p.plane, p.x, p.y) ^= 0x40;
    std::vector<std::uint8_t> flags(3, 9);  // what a frame before left there
    unchanged_blocks(now.planes(), before.planes(), c.w, c.h, flags);
    const std::size_t blocks = static_cast<std::size_t>((c.w + 15) / 16) * ((c.h + 15) / 16);
    ASSERT_EQ(flags.size(), blocks);
    for (std::size_t i = 0; i < blocks; ++i)
      EXPECT_EQ(flags[i], static_cast<int>(i) == c.block ? 0 : 1) << "block " << i;
  }
}

// x264 skips the blocks it is told stayed: a small change on a still screen, in a partial block at the
// picture's corner and on a block's edge, is in the file in every frame that has it and in no other,
// whether the frames around it were read again or repeated.
TEST(Mp4Writer, ASmallChangeOnAStillScreenIsInTheFramesThatHaveIt) {
  constexpr int w = 330;  // neither side a multiple of 16
  constexpr int h = 250;
  const auto dir = scratch("mp4-change");
  const auto file = dir / "change.mp4";
  auto made = make_ffmpeg_encoder(EncoderSettings{file, w, h, kFps, video_bitrate(w, h, kFps), false});
  ASSERT_TRUE(made.ok()) << made.error();
  std::vector<std::uint8_t> still(static_cast<std::size_t>(w) * h * 4, 0);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < still.size() / 2; ++i)  // "text" over the top half
    still[i] = (seed = seed * 1103515245U + 12345U) >> 31 != 0 ? 220 : 0;
  struct Dot {
    int x, y;  // a 3x3 white dot from here
  };
  constexpr Dot dots[] = {{w - 4, h - 4}, {15, 200}};
  std::vector<std::uint8_t> changed = still;
  for (const auto& d : dots)
    for (int y = d.y; y < d.y + 3; ++y)
      std::fill_n(&changed[(static_cast<std::size_t>(y) * w + d.x) * 4], 12, 255);
  auto shows = [](int i) { return i >= 20 && i < 45; };  // both sides between key frames
  for (int i = 0; i < 2 * kFps; ++i) {
    const Clock::time_point at(std::chrono::microseconds(1'000'000 + i * 1'000'000LL / kFps));
    Frame f{shows(i) ? changed.data() : still.data(), w * 4, w, h, at};
    f.unchanged = i % 2 == 1 && shows(i) == shows(i - 1);  // now and then nothing was drawn
    ASSERT_TRUE(made.value()->send_frame(f).ok());
  }
  ASSERT_TRUE(made.value()->finish().ok());
  const std::string grey =
      capture_output("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt gray - 2>/dev/null");
  ASSERT_EQ(grey.size(), static_cast<std::size_t>(w) * h * 2 * kFps);
  for (int i = 0; i < 2 * kFps; ++i) {
    for (const auto& d : dots) {
      const auto centre = static_cast<std::uint8_t>(
          grey[static_cast<std::size_t>(i) * w * h + static_cast<std::size_t>(d.y + 1) * w + d.x + 1]);
      EXPECT_EQ(centre > 128, shows(i)) << "frame " << i << ", the dot at " << d.x << "," << d.y;
    }
  }
  fs::remove_all(dir);
}

// What x264 is told: nothing of the first picture, and of a repeat that every block stayed, also when
// the screen has not changed since the first picture.
TEST(BlockHints, ARepeatHasEveryBlockStayedFromTheFirstPictureOn) {
  BlockHints hints(50, 34);
  const Picture first(50, 34);
  EXPECT_TRUE(hints.picture(first.planes(), nullptr).empty());
  const std::vector<std::uint8_t> all(4 * 3, 1);
  auto flags = [](std::span<std::uint8_t> f) { return std::vector<std::uint8_t>(f.begin(), f.end()); };
  EXPECT_EQ(flags(hints.repeat()), all) << "a screen still from the start gets no hints";
  Picture moved = first;
  moved.at(0, 20, 5) ^= 0x40;
  const Planes before = first.planes();
  std::vector<std::uint8_t> one_changed = all;
  one_changed[1] = 0;
  EXPECT_EQ(flags(hints.picture(moved.planes(), &before)), one_changed);
  EXPECT_EQ(flags(hints.repeat()), all);
}
