/*
 * Checks the recorder's pure rules against fixed tables: how recordings are named and where they
 * go, frame-rate and bitrate limits, thumbnail sizes, how source ids and blank titles are read,
 * how frames are paced and placed, how sound is placed, mixed and trimmed, and how text is
 * encoded. Most tests give literal inputs and compare exact outputs, so each table row is also a
 * worked example of its rule. The file-system tests work in a fresh folder from scratch and remove
 * it at the end. The video-folder test points HOME at such a folder and unsets XDG_CONFIG_HOME
 * while it runs, then sets HOME back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recorder/rules.hpp"

using namespace vesk::recorder;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own under the temporary directory: the process id in the
// name keeps runs at the same time apart, and the first remove_all clears whatever an earlier run
// with the same id left behind.
fs::path scratch(const std::string& name) {
  auto p = fs::temp_directory_path() / ("vesk-rec-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

TEST(Naming, FileNameIsPaddedLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from zero and tm_year from 1900, so these fields mean February 3rd of 2026 and
  // the name must read 2026-02-03.
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // A single-digit hour, minute and second come out padded: 9, 5 and 7 become 09-05-07.
  EXPECT_EQ(file_name_for(t), "vesk chat 2026-02-03 09-05-07.mp4");
  // Only hour, month and day change here; minute and second stay 05 and 07 from above, so the
  // two-digit fields are checked at their largest values.
  t.tm_hour = 23;
  t.tm_mon = 11;
  t.tm_mday = 31;
  EXPECT_EQ(file_name_for(t), "vesk chat 2026-12-31 23-05-07.mp4");
}

TEST(Naming, SameSecondGetsNumberedNamesAndNothingIsOverwritten) {
  const auto dir = scratch("reserve");
  // The base name is already taken by an earlier recording, whose content must survive both
  // reservations.
  const std::string name = "vesk chat 2026-02-03 09-05-07.mp4";
  { std::ofstream(dir / name) << "earlier recording"; }
  auto second = reserve_file(dir, name);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "vesk chat 2026-02-03 09-05-07 (2).mp4");
  // The third call gets (3), not (2) again, so the name reserve_file hands out must already be
  // taken on disk; a name that was only picked would come back twice.
  auto third = reserve_file(dir, name);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, "vesk chat 2026-02-03 09-05-07 (3).mp4");
  // Reading back the first line shows the earlier file was neither truncated nor replaced.
  std::ifstream in(dir / name);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "earlier recording");
  // A folder that does not exist is an error, not something reserve_file creates.
  EXPECT_FALSE(reserve_file(dir / "missing", name).ok());
  fs::remove_all(dir);
}

TEST(Naming, VideoFolderFollowsTheUserDirsFile) {
  const auto home = scratch("home");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  // With XDG_CONFIG_HOME unset, the user-dirs file is looked for under HOME/.config, which this
  // test controls.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(home / ".config");
  struct Case {
    const char* file;  // null: no user-dirs file
    fs::path expect;
  };
  // Built at run time because the absolute path contains the scratch folder's name.
  const std::string absolute = "XDG_VIDEOS_DIR=\"" + (home / "abs videos").string() + "\"\n";
  // Rows: no file gives the HOME/Videos default; $HOME is expanded; an absolute path is used as
  // given; a videos entry that is just HOME falls back to the download folder; a file that names
  // no videos folder also gives the default.
  const Case cases[] = {
      {nullptr, home / "Videos" / "vesk chat"},
      {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home / "Filme" / "vesk chat"},
      {absolute.c_str(), home / "abs videos" / "vesk chat"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n", home / "Dl" / "vesk chat"},
      {"# nothing named\n", home / "Videos" / "vesk chat"},
  };
  for (const auto& c : cases) {
    // Removed before every row, so a row without a file never sees the previous row's file.
    fs::remove(home / ".config" / "user-dirs.dirs");
    if (c.file != nullptr) std::ofstream(home / ".config" / "user-dirs.dirs") << c.file;
    auto got = video_folder();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.expect) << (c.file ? c.file : "(no file)");
    // video_folder also creates the folder, the "vesk chat" part under it included.
    EXPECT_TRUE(fs::is_directory(*got));
  }
  // Puts HOME back for the tests that run after this one in the same process.
  setenv("HOME", saved.c_str(), 1);
  fs::remove_all(home);
}

TEST(Rates, FpsClampAndBitrate) {
  // clamp_fps keeps 5 to 60: 0 and 1 rise to 5, while 61 and the largest uint32_t fall to 60.
  const std::pair<std::uint32_t, std::uint32_t> fps[] = {{0, 5},   {1, 5},   {5, 5},   {6, 6},
                                                         {59, 59}, {60, 60}, {61, 60}, {4294967295U, 60}};
  for (auto [in, out] : fps) EXPECT_EQ(clamp_fps(in), out) << in;
  struct B {
    std::uint32_t w, h, fps, bits;
  };
  // The rows follow w*h*fps/10 between a 3 Mbit/s floor and a 20 Mbit/s cap: 1920*1080*30/10 =
  // 6,220,800; 1280*720*30/10 = 2,764,800 rises to 3,000,000; 2560*1440*60/10 = 22,118,400 falls
  // to 20,000,000; and 65535*65535*60, far past 32 bits, must still give the cap.
  const B rates[] = {{1920, 1080, 30, 6'220'800},
                     {1920, 1080, 60, 12'441'600},
                     {1280, 720, 30, 3'000'000},
                     {2560, 1440, 60, 20'000'000},
                     {65535, 65535, 60, 20'000'000}};
  for (auto b : rates) EXPECT_EQ(video_bitrate(b.w, b.h, b.fps), b.bits) << b.w << "x" << b.h << "@" << b.fps;
}

TEST(Thumbnails, SizeRule) {
  struct T {
    std::uint32_t w, h;
    Size out;
  };
  // The rows fit a width of at most 320, a height scaled by the same factor, at least 1 and at
  // most 400: 1280x1024 gives 1024*320/1280 = 256; 5000x3 gives 0.19, raised to 1; 100x1000 keeps
  // its width and its height stops at 400; 200x100 is not enlarged; the largest uint32_t square
  // gives 320x320.
  const T cases[] = {{1920, 1080, {320, 180}}, {1280, 1024, {320, 256}},
                     {2560, 1440, {320, 180}}, {200, 100, {200, 100}},
                     {100, 1000, {100, 400}},  {5000, 3, {320, 1}},
                     {1, 1, {1, 1}},           {4294967295U, 4294967295U, {320, 320}}};
  for (auto c : cases) EXPECT_EQ(thumbnail_size(c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(SourceIds, OnlyPlainPrefixedUnsignedNumbers) {
  struct C {
    const char* id;
    bool ok;
    SourceKind kind;
    std::uint64_t handle;
  };
  // Only lower-case "screen:" or "window:" followed by an unsigned decimal is taken: a leading
  // plus and leading zeros are allowed and the largest uint64_t is the top, while one more than
  // that, a minus, a blank, no digits, a further colon, another prefix or no prefix is refused.
  const C cases[] = {
      {"screen:42", true, SourceKind::screen, 42},
      {"window:+42", true, SourceKind::window, 42},
      {"window:0042", true, SourceKind::window, 42},
      {"window:18446744073709551615", true, SourceKind::window, 18446744073709551615ULL},
      {"window:18446744073709551616", false, {}, 0},
      {"Screen:42", false, {}, 0},
      {"window:-42", false, {}, 0},
      {"window: 42", false, {}, 0},
      {"window:", false, {}, 0},
      {"window:+", false, {}, 0},
      {"window:42:1", false, {}, 0},
      {"monitor:42", false, {}, 0},
      {"42", false, {}, 0},
  };
  for (const auto& c : cases) {
    const auto got = parse_source_text(c.id);
    EXPECT_EQ(got.has_value(), c.ok) << c.id;
    // Kind and handle are compared only for rows that should parse and did; a wrong has_value is
    // already reported above.
    if (got && c.ok) {
      EXPECT_EQ(got->kind, c.kind) << c.id;
      EXPECT_EQ(got->handle, c.handle) << c.id;
    }
  }
}

TEST(SourceIds, ProgramNameLosesExeEndings) {
  // A lower-case .exe goes from the end twice over, an upper-case .EXE goes once and the .exe
  // before it stays, a mixed-case .Exe stays, and a name without the ending is unchanged.
  EXPECT_EQ(strip_exe("app.exe.exe"), "app");
  EXPECT_EQ(strip_exe("app.exe.EXE"), "app.exe");
  EXPECT_EQ(strip_exe("app.Exe"), "app.Exe");
  EXPECT_EQ(strip_exe("xterm"), "xterm");
}

TEST(SourceIds, TitlesOfUnicodeWhiteSpaceOnlyAreBlank) {
  // Blank means valid UTF-8 made only of Unicode white space, the empty text included; the
  // zero-width space and the byte-order mark are not white space, and a cut sequence, a lone
  // Latin-1 byte or an overlong form are not valid UTF-8, so they are not blank either.
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u3000", true},                          // ideographic space
      {"\u00a0\u2003\u202f\u205f\u1680", true},  // no-break, em, narrow, medium, ogham
      {"\u0085\u2028\u2029", true},              // next line, line and paragraph separators
      {"\u3000x\u3000", false},
      {"\u200b", false},  // zero width space is not white space
      {"\ufeff", false},
      {"\xe3\x80", false},  // a cut sequence
      {"\xa0", false},      // Latin-1, not UTF-8
      {"\xc0\xa0", false},  // a blank written too long is no UTF-8 either
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(blank_text(text), blank) << text;
}

TEST(Pacing, SevenEighthsOfAnIntervalAndOnlyKeptFramesMoveTheMark) {
  Pacer p30(30);
  // 290,000 is 29.0 ms, so accept counts in 100 ns ticks: at 30 fps the interval is 333,333 ticks,
  // and a frame is taken once 333,333 - 41,666 = 291,667 ticks have passed since the last one
  // taken.
  EXPECT_EQ(p30.interval - p30.interval / 8, 291'667);
  EXPECT_TRUE(p30.accept(0));
  // Dropped at 29.0 ms, under the 29.17 ms mark; a dropped frame does not move the mark, so the
  // next one is still measured from 0 and 29.2 ms passes.
  EXPECT_FALSE(p30.accept(290'000));  // 29.0 ms
  EXPECT_TRUE(p30.accept(292'000));   // 29.2 ms
  // At 60 fps 166,666 - 20,833 = 145,833; at 5 fps 2,000,000 - 250,000 = 1,750,000.
  EXPECT_EQ(Pacer(60).interval - Pacer(60).interval / 8, 145'833);
  EXPECT_EQ(Pacer(5).interval - Pacer(5).interval / 8, 1'750'000);

  Pacer half(30);  // a 60 fps source recorded at 30: every second frame
  int kept = 0;
  // Frames come 166,666 ticks apart: each odd one is 16.7 ms after the last kept frame and is
  // dropped, each even one 33.3 ms after it and is kept, so 30 of 60 stay.
  for (int i = 0; i < 60; ++i) kept += half.accept(i * 166'666) ? 1 : 0;
  EXPECT_EQ(kept, 30);
}

TEST(Pacing, ALateFrameKeepsItsPlaceAndOnlyWholeIntervalsAreGivenUp) {
  using namespace std::chrono;
  const steady_clock::time_point due(milliseconds(1000));
  const nanoseconds interval = milliseconds(20);
  struct C {
    int late_ms;
    int place_ms;  // after `due`
  };
  // frame_place moves a frame on from due only by whole intervals of lateness: 5 or 19 ms late
  // stays at due, 20 and 39 ms go to due+20, 41 ms to due+40, and a frame 3 ms early stays at due.
  const C cases[] = {{0, 0}, {5, 0}, {19, 0}, {20, 20}, {39, 20}, {41, 40}, {-3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(frame_place(due, due + milliseconds(c.late_ms), interval), due + milliseconds(c.place_ms))
        << c.late_ms;
  }
}

// Frames are paced and stamped by the time they were read: the capture reads none that the pacing
// would drop, however late a wake-up comes, and keeps every place but those passed by a whole interval.
TEST(Pacing, EveryFrameTheScheduleReadsIsOneThePacingTakes) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::uint32_t fps;
    std::vector<int> late_us;  // how late each wake-up comes after the time it was asked for
    std::vector<int> places;   // the place each read is for
  };
  // With 40 ms lateness the second read comes 33.3 + 40 = 73.3 ms after start, past place 2's
  // start at 66.7 ms, so place 1 is given up. With 32 ms, the read at 65.3 ms is still place 1,
  // and the next read must fall between 94.5 ms, 7/8 of an interval later for the pacer, and 100
  // ms, still place 2.
  const Case cases[] = {
      {"on time", 30, {0, 0, 0, 0}, {0, 1, 2, 3}},
      {"late by a fifth of an interval", 30, {0, 6'000, 0, 0}, {0, 1, 2, 3}},
      {"late by almost an interval", 30, {0, 32'000, 0, 0}, {0, 1, 2, 3}},
      {"late by more than an interval", 30, {0, 40'000, 0, 0}, {0, 2, 3, 4}},
      {"late by over half an interval twice", 30, {0, 20'000, 20'000, 0, 0}, {0, 1, 3, 4, 5}},
      {"a busy machine at 60 fps", 60, {0, 3'000, 2'500, 0, 9'000, 1'000, 0}, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const steady_clock::time_point start(seconds(10));
    // The interval in nanoseconds, rounded down: 33,333,333 at 30 fps and 16,666,666 at 60.
    const nanoseconds interval(1'000'000'000LL / c.fps);
    FrameSchedule schedule(start, c.fps);
    Pacer pacer(c.fps);
    for (std::size_t i = 0; i < c.late_us.size(); ++i) {
      // next() is the time the schedule asks to be woken; the case's lateness is added to play a
      // late wake-up.
      const auto read = schedule.next() + microseconds(c.late_us[i]);
      // The read goes to the pacer in its 100 ns ticks, counted from the clock's epoch, 10 s
      // before start.
      EXPECT_TRUE(pacer.accept(duration_cast<nanoseconds>(read.time_since_epoch()).count() / 100))
          << "read " << i << " is dropped by the pacing";
      // The place is the number of whole intervals from start to the read.
      EXPECT_EQ((read - start) / interval, c.places[i]) << "read " << i;
      // The schedule is told each actual read before the next call to next().
      schedule.read(read);
    }
  }
}

TEST(Mixing, SoundIsPlacedWhereItCame) {
  // sound_frames counts 48 kHz frames, rounding down and never below zero: 10 ms is 480, 20,999 µs
  // is 1007.95 and gives 1007, and -5 ms gives 0.
  EXPECT_EQ(sound_frames(std::chrono::milliseconds(10)), 480U);
  EXPECT_EQ(sound_frames(std::chrono::microseconds(20'999)), 1007U);
  EXPECT_EQ(sound_frames(std::chrono::milliseconds(-5)), 0U);

  // Its place still to come: silence before it, so that it ends where it came.
  SampleQueue late_one{7, 7};
  // The queue holds interleaved stereo samples, so {7, 7} is one frame. The second argument is the
  // frame where the piece ends and the third the frames already handed over: the piece covers
  // frame 9, frames 7 and 8 are still open, so two frames of silence go first.
  place_audio_buffer(late_one, 10, 7);
  EXPECT_EQ(late_one, (SampleQueue{0, 0, 0, 0, 7, 7}));
  // Its place already handed over: all of it, at once.
  SampleQueue burst{1, 1, 2, 2, 3, 3};
  // Three frames ending at 10 would start at 7, before the 9 already handed over; nothing is cut
  // and no silence is added.
  place_audio_buffer(burst, 10, 9);
  EXPECT_EQ(burst, (SampleQueue{1, 1, 2, 2, 3, 3}));
  // What came before the clock began is dropped.
  SampleQueue early{1, 1, 2, 2, 3, 3};
  // Three frames ending at frame 2 start at -1, and the frame before 0 is dropped.
  place_audio_buffer(early, 2, 0);
  EXPECT_EQ(early, (SampleQueue{2, 2, 3, 3}));
  SampleQueue before{5, 5};
  // Ending at 0, all of it lies before the clock, so the queue empties.
  place_audio_buffer(before, 0, 0);
  EXPECT_TRUE(before.empty()) << "sound from before the first frame";
}

TEST(Mixing, SaturatesAndMutesWithoutBacklog) {
  SampleQueue sys{30000, -30000, 1000, 5};
  SampleQueue mic{10000, -10000, -3000, 7};
  std::vector<SampleQueue*> computer{&sys};
  std::vector<std::uint8_t> out;
  // Two frames, four samples, written as little-endian 16-bit bytes: 30000+10000 and -30000-10000
  // saturate to 32767 and -32768, 1000-3000 = -2000, and 5+7 = 12.
  mix_tick(computer, &mic, true, 2, out);
  ASSERT_EQ(out.size(), 8U);
  // Rebuilds sample i from its low and high byte.
  auto at = [&](std::size_t i) { return static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8)); };
  EXPECT_EQ(at(0), 32767);
  EXPECT_EQ(at(1), -32768);
  EXPECT_EQ(at(2), -2000);
  EXPECT_EQ(at(3), 12);

  // Muted: the computer sound alone, silence where it has none; the microphone is still used up.
  SampleQueue sys2{100};
  SampleQueue mic2{500, 500, 500, 500};
  std::vector<SampleQueue*> computer2{&sys2};
  // Muted, with two frames asked: the computer queue gives 100 and runs out, so the rest is 0, and
  // all four microphone samples are taken unheard, so none are left waiting for later.
  mix_tick(computer2, &mic2, false, 2, out);
  EXPECT_EQ(at(0), 100);
  EXPECT_EQ(at(1), 0);
  EXPECT_EQ(at(3), 0);
  EXPECT_TRUE(mic2.empty());

  // Two programs playing at once are summed.
  SampleQueue a{1000, 1000}, b{2000, -3000};
  std::vector<SampleQueue*> both{&a, &b};
  // Null microphone and one frame: each sample is the two programs summed, 1000+2000 and
  // 1000-3000.
  mix_tick(both, nullptr, true, 1, out);
  EXPECT_EQ(at(0), 3000);
  EXPECT_EQ(at(1), -2000);
}

TEST(Mixing, TrimKeepsTheNewestBacklog) {
  SampleQueue q;
  // 57,600 samples are 600 ms of stereo at 48 kHz; the values wrap at 30000 to stay in int16_t.
  for (int i = 0; i < 57'600; ++i) q.push_back(static_cast<std::int16_t>(i % 30000));  // 600 ms
  // With 480 frames owed, trimming keeps those 960 samples plus 48,000 more, 500 ms of stereo, and
  // drops the oldest: the last sample is still the newest one pushed.
  trim_audio_buffer(q, 480);
  ASSERT_EQ(q.size(), 960U + 48'000U);
  EXPECT_EQ(q.back(), static_cast<std::int16_t>(57'599 % 30000));
  // 24,960 samples, 12,000 frames plus the 480 owed, are under the 48,960 limit, so one large
  // piece stays whole.
  SampleQueue burst(2 * 12'000 + 960, 1);  // a piece of 250 ms and what is owed
  trim_audio_buffer(burst, 480);
  EXPECT_EQ(burst.size(), 2U * 12'000 + 960);
  SampleQueue small{1, 2, 3};
  // Nothing owed and three samples: far under the limit, so nothing goes.
  trim_audio_buffer(small, 0);
  EXPECT_EQ(small.size(), 3U);
}

TEST(Text, Base64) {
  // Standard alphabet with = padding: one byte gives two pad signs, two give one, three give none,
  // and 0xff 0xfe 0xfd bring in the slash for the top values.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
  }
}

TEST(Text, QuotedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain it's", "\"plain it's\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                                // a combining mark
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable text stays
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vesk::recorder::quoted(in), out);
}

TEST(Text, ValidUtf8) {
  // Valid text passes unchanged; a lone lead byte gives one U+FFFD, while each byte of the
  // surrogate and of the overlong pair gives its own.
  EXPECT_EQ(valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(valid_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // a surrogate
  EXPECT_EQ(valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                    // overlong
}
