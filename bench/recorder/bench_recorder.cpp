// CPU seconds per recorded second and peak memory of our recorder beside ffmpeg's x11grab with
// libx264 ultrafast, at the same size and rate, one after the other on the same moving scene; then
// how steady our recordings are, on a quiet machine and with every core busy: the share of frames
// kept, when another program's sound starts and its gaps, and sound beside picture.
// Then how much of a microphone's sound is kept when it delivers in pieces of 10 to 250 ms, beside
// the figures of the mixer before it kept late sound. Then how long finishing a 10-minute 1080p
// recording takes, beside the layout we wrote before.
// Usage: bench_recorder SECONDS FPS... (0 seconds: only the steadiness, the pieces and finishing)
//        bench_recorder cost (only the CPU, 10 s at each rate)
//        bench_recorder steady (only the steadiness)
//        bench_recorder pieces (only the sound in pieces)
//        bench_recorder short (only the short sounds of other programs)
//        bench_recorder start (only how long a start takes)
//        bench_recorder finish (only finishing)
//        bench_recorder spacing (only how the frames are spaced with every core busy)
//        bench_recorder quality SCENE... (picture quality and encoding cost on lossless videos of the screen)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cpu_figures.hpp"
#include "finishing.hpp"
#include "pipe_mic.hpp"
#include "quality.hpp"
#include "recorder/commands.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/encoder.hpp"
#include "recorder/linux/sources.hpp"
#include "recorder/linux/x11.hpp"
#include "short_sounds.hpp"
#include "spacing.hpp"
#include "steadiness.hpp"

extern char** environ;

namespace rec = vesk::recorder;
namespace fs = std::filesystem;

namespace {

struct Cost {
  double cpu = 0;  // user + system seconds
  long peak_kb = 0;
  std::uint64_t bytes = 0;
};

// Our recorder, in a child process of its own so that its peak memory is its own.
Cost ours(int secs, int fps, const fs::path& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto d = rec::x11::open_display();
    const auto m = rec::x11::monitors(d.get()).at(0);
    d.reset();
    auto shared = std::make_shared<rec::Shared>();
    auto capture = rec::start_capture({rec::SourceKind::screen, m.name},
                                      rec::CaptureArgs{out, shared, static_cast<std::uint32_t>(fps), false},
                                      rec::make_ffmpeg_encoder, rec::warm_ffmpeg_encoder);
    if (!capture) _exit(3);
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    rec::Recording r;
    r.capture = std::move(capture.value());
    r.shared = shared;
    r.path = out;
    _exit(rec::finish_recording(std::move(r)).ok() ? 0 : 4);
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  std::error_code ec;
  return {bench::seconds(use.ru_utime) + bench::seconds(use.ru_stime), use.ru_maxrss, fs::file_size(out, ec)};
}

Cost ffmpeg(int secs, int fps, int w, int h, const fs::path& out) {
  const std::string display = std::getenv("DISPLAY");
  std::vector<std::string> args = {"ffmpeg",      "-v",
                                   "error",       "-y",
                                   "-f",          "x11grab",
                                   "-framerate",  std::to_string(fps),
                                   "-video_size", std::to_string(w) + "x" + std::to_string(h),
                                   "-i",          display,
                                   "-t",          std::to_string(secs),
                                   "-c:v",        "libx264",
                                   "-preset",     "ultrafast",
                                   "-crf",        "23",
                                   "-pix_fmt",    "yuv420p",
                                   out.string()};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  std::error_code ec;
  return {bench::seconds(use.ru_utime) + bench::seconds(use.ru_stime), use.ru_maxrss, fs::file_size(out, ec)};
}

// One recording through the commands, as the page makes it; gives the file.
std::optional<fs::path> record(const std::string& id, std::uint32_t fps, bool system, bool mic, int secs) {
  rec::RecState state;
  auto started = rec::rec_start(state, {id, fps, system, mic});
  if (!started) {
    std::fprintf(stderr, "rec_start: %s\n", started.error().c_str());
    return std::nullopt;
  }
  while (rec::rec_status(state)["secs"].get<int>() < secs)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto done = rec::rec_stop(state);
  if (!done) {
    std::fprintf(stderr, "rec_stop: %s\n", done.error().c_str());
    return std::nullopt;
  }
  return fs::path((*done)["path"].get<std::string>());
}

void steadiness(const std::string& screen, const std::string& size) {
  const fs::path home = rectest::scratch("bench-home");
  setenv("HOME", home.c_str(), 1);
  const auto tone = home / "440.wav";
  rectest::sh("sox -q -n -r 48000 -c 2 '" + tone.string() + "' synth 600 sine 440 vol 0.5");
  std::printf("\nsteadiness, 6 s per recording, another program playing a steady tone; load average %s\n",
              bench::load_average().c_str());
  std::printf("%-24s %11s %20s %12s %26s\n", "recording", "frames kept", "missing: start/mid/end",
              "sound starts", "gaps: count, total, longest");
  for (const bool busy : {false, true}) {
    const char* load = busy ? "busy" : "idle";
    std::unique_ptr<bench::BusyCores> cores;
    if (busy) cores = std::make_unique<bench::BusyCores>();
    {
      rectest::Child player({"paplay", tone.string()});
      while (rectest::capture_output("pactl list short sink-inputs").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::seconds(1));  // playing steadily before the start
      for (const std::uint32_t fps : {30U, 60U}) {
        const auto file = record(screen, fps, true, false, 6);
        if (!file) continue;
        const auto frames = bench::frame_share(rectest::frame_times(*file), fps, 6.0);
        const auto sound = bench::sound_cover(*file, 440);
        const std::string name = size + "@" + std::to_string(fps) + " " + load;
        const std::string missing = std::to_string(frames.missing_start) + "/" +
                                    std::to_string(frames.missing_between) + "/" +
                                    std::to_string(frames.missing_end);
        std::printf("%-24s %10.1f%% %20s %9.0f ms %8d, %5.0f ms, %5.0f ms\n", name.c_str(),
                    100 * frames.share(), missing.c_str(), sound.start_ms, sound.gaps, sound.gap_ms,
                    sound.longest_ms);
        std::fflush(stdout);
      }
    }
    // The fixture flashes when it hears its beep; it runs at a higher priority so that the load
    // delays the recorder, not the fixture.
    rectest::Child fixture({"nice", "-n", "-10", FLASH_BEEP, "11"});
    if (const auto w = rectest::wait_window("flash beep")) {
      if (const auto file = record("window:" + std::to_string(w->id), 30, true, false, 6)) {
        const auto sync = bench::flash_beep_sync(*file, w->width / 2, w->height / 2);
        std::printf(
            "sound beside picture, %s: beep minus flash %.0f to %.0f ms over %zu beeps, %d missed"
            " (a frame is 33 ms)\n",
            load, sync.low(), sync.high(), sync.offsets_ms.size(), sync.unmatched);
      }
    }
    std::fflush(stdout);
  }
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  fs::remove_all(home);
}

// How long rec_start takes, by the sound asked for, while another program plays, and where that
// program's sound starts in a 3 s recording: the medians of three (and the range of the start's).
// The player asks either for the server's default latency, which lets a null sink render up to 2 s
// ahead, or for a small one, as a desktop's speakers run.
void start_times(const std::string& screen, const char* latency) {
  const fs::path home = rectest::scratch("bench-start");
  setenv("HOME", home.c_str(), 1);
  const auto tone = home / "440.wav";
  rectest::sh("sox -q -n -r 48000 -c 2 '" + tone.string() + "' synth 600 sine 440 vol 0.5");
  std::vector<std::string> play = {"paplay"};
  if (latency != nullptr) play.push_back(std::string("--latency-msec=") + latency);
  play.push_back(tone.string());
  rectest::Child player(play);
  while (rectest::capture_output("pactl list short sink-inputs").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // playing steadily before the start
  std::printf("\nrec_start, another program playing at %s; load average %s\n",
              latency != nullptr ? (std::string(latency) + " ms latency").c_str() : "the default latency",
              bench::load_average().c_str());
  std::printf("%-16s %25s %17s\n", "sound asked for", "rec_start takes (range)", "its sound starts");
  struct Choice {
    const char* name;
    bool system, mic;
  };
  static constexpr Choice choices[] = {{"none", false, false},
                                       {"microphone", false, true},
                                       {"computer sound", true, false},
                                       {"both", true, true}};
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const auto& c : choices) {
    std::vector<double> took, starts;
    for (int i = 0; i < 3; ++i) {
      rec::RecState state;
      const auto t = std::chrono::steady_clock::now();
      auto started = rec::rec_start(state, {screen, 30, c.system, c.mic});
      took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
      if (!started) continue;
      while (rec::rec_status(state)["secs"].get<int>() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto done = rec::rec_stop(state);
      if (done && c.system) {
        const auto w = rectest::tone_windows(rectest::decode_audio((*done)["path"].get<std::string>()), 440);
        starts.push_back(1000 * w.first_s);
      }
    }
    const auto [fastest, slowest] = std::minmax_element(took.begin(), took.end());
    std::printf("%-16s %7.0f ms (%4.0f to %4.0f) %17s\n", c.name, median(took), *fastest, *slowest,
                starts.empty() ? "" : (std::to_string(std::lround(median(starts))) + " ms").c_str());
    std::fflush(stdout);
  }
  fs::remove_all(home);
}

// A microphone that delivers a steady tone in pieces, recorded for 6 s: the share of 10 ms windows
// that carry it, from the first such window to the last.
void sound_in_pieces(const std::string& screen) {
  const fs::path home = rectest::scratch("bench-pieces");
  setenv("HOME", home.c_str(), 1);
  // Measured on the mixer before it kept late sound (a source that ran dry was placed anew by its
  // arrival, and what fell before the sound handed over was dropped).
  struct Before {
    int piece_ms;
    double share;
  };
  static constexpr Before before[] = {{10, 1.0}, {100, 1.0}, {200, 0.309}, {250, 0.248}};
  std::printf("\nmicrophone in pieces, 6 s per recording; load average %s\n", bench::load_average().c_str());
  std::printf("%-10s %12s %12s %14s\n", "piece", "kept", "before", "sound starts");
  for (const auto& b : before) {
    rectest::PipeMicrophone mic(b.piece_ms, {{0, 600}});
    if (!mic.ok()) {
      std::fprintf(stderr, "no pipe source\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // delivering steadily before the start
    const auto file = record(screen, 30, false, true, 6);
    if (!file) continue;
    const auto w = rectest::tone_windows(rectest::decode_audio(*file), 440);
    std::printf("%7d ms %11.1f%% %11.1f%% %11.0f ms\n", b.piece_ms, 100 * w.share(), 100 * b.share,
                1000 * w.first_s);
    std::fflush(stdout);
  }
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  fs::remove_all(home);
}

// With every core busy, 6 s recordings at 30 and 60 fps, three each: frames closer than the pacing
// lets through, and ffmpeg's complaints about their time stamps.
void spacing(const std::string& screen) {
  const fs::path home = rectest::scratch("bench-spacing");
  setenv("HOME", home.c_str(), 1);
  const bench::BusyCores cores;
  std::printf("\nframe spacing, 6 s per recording, every core busy; load average %s\n",
              bench::load_average().c_str());
  std::printf("%-10s %8s %12s %12s %16s\n", "recording", "frames", "too close", "closest", "dts complaints");
  for (const std::uint32_t fps : {30U, 60U}) {
    for (int i = 0; i < 3; ++i) {
      const auto file = record(screen, fps, false, false, 6);
      if (!file) continue;
      const auto s = bench::frame_spacing(*file, fps);
      std::printf("%4u fps %d %8d %12d %9.1f ms %16d\n", fps, i + 1, s.frames, s.close_pairs, s.closest_ms,
                  s.dts_complaints);
      std::fflush(stdout);
    }
  }
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  fs::remove_all(home);
}

void finishing(const fs::path& dir) {
  constexpr int kSecs = 600;
  std::printf("\nfinishing a 10-minute 1920x1080@30 recording with sound; load average %s\n",
              bench::load_average().c_str());
  const auto t = bench::finishing_times(dir, kSecs, 30);
  std::printf("file: %.0f MB, %.0f kbit/s\n", static_cast<double>(t.bytes) / 1e6,
              static_cast<double>(t.bytes) * 8 / 1000 / kSecs);
  std::printf("%-50s %8.3f s, writes %.2f MB; its header says %.3f s\n",
              "vesk: fragments, the last one closed, the length", t.ours_s,
              static_cast<double>(t.ours_written) / 1e6, t.header_s);
  std::printf("%-50s %8.3f s, rewrites %.0f MB\n", "before: +faststart, the index moved to the front",
              t.faststart_s, static_cast<double>(t.bytes) / 1e6);
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("vesk-bench-recorder-" + std::to_string(getpid()));
  if (argc > 1 && std::string(argv[1]) == "quality") {
    fs::create_directories(dir);
    std::printf("%-12s %11s %11s %9s %9s %9s\n", "scene", "frames kept", "kbit/s", "PSNR dB", "SSIM",
                "CPU ms per frame");
    for (int i = 2; i < argc; ++i) bench::print_quality(argv[i], dir);
    fs::remove_all(dir);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "finish") {
    fs::create_directories(dir);
    finishing(dir);
    fs::remove_all(dir);
    return 0;
  }
  const bool steady_only = argc > 1 && std::string(argv[1]) == "steady";
  const bool pieces_only = argc > 1 && std::string(argv[1]) == "pieces";
  const bool start_only = argc > 1 && std::string(argv[1]) == "start";
  const bool short_only = argc > 1 && std::string(argv[1]) == "short";
  const bool cost_only = argc > 1 && std::string(argv[1]) == "cost";
  const bool spacing_only = argc > 1 && std::string(argv[1]) == "spacing";
  const int secs =
      argc > 1 && !steady_only && !pieces_only && !start_only && !short_only && !cost_only && !spacing_only
          ? std::atoi(argv[1])
          : 10;
  auto d = rec::x11::open_display();
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const auto m = rec::x11::monitors(d.get()).at(0);
  d.reset();
  fs::create_directories(dir);
  std::printf("%-28s %12s %14s %10s\n", "recorder", "CPU-s per s", "peak memory", "kbit/s");
  const std::string screen = "screen:" + std::to_string(m.name);
  if (pieces_only || start_only || short_only) {
    if (pieces_only) sound_in_pieces(screen);
    if (start_only) {
      start_times(screen, nullptr);
      start_times(screen, "20");
    }
    if (short_only) bench::print_short_sounds(screen);
    return 0;
  }
  if (spacing_only) {
    spacing(screen);
    return 0;
  }
  for (int i = 2; secs > 0 && !steady_only && (i < argc || i == 2); ++i) {
    const int fps = argc > 2 ? std::atoi(argv[i]) : 30;
    const std::string size =
        std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(fps);
    const Cost a = ours(secs, fps, dir / "ours.mp4");
    const Cost b = ffmpeg(secs, fps, m.width, m.height, dir / "ffmpeg.mp4");
    for (const auto& [name, c] : {std::pair{"vesk " + size, a}, std::pair{"ffmpeg x11grab " + size, b}}) {
      std::printf("%-28s %12.3f %11.1f MB %10.0f\n", name.c_str(), c.cpu / secs,
                  static_cast<double>(c.peak_kb) / 1024, static_cast<double>(c.bytes) * 8 / 1000 / secs);
    }
    std::printf("%s: ours costs %.0f%% of ffmpeg's CPU\n", size.c_str(),
                b.cpu > 0 ? 100 * a.cpu / b.cpu : 0.0);
    std::fflush(stdout);
  }
  if (cost_only) {
    fs::remove_all(dir);
    return 0;
  }
  steadiness(screen, std::to_string(m.width) + "x" + std::to_string(m.height));
  if (!steady_only) {
    start_times(screen, nullptr);
    start_times(screen, "20");
    sound_in_pieces(screen);
    bench::print_short_sounds(screen);
    finishing(dir);
  }
  fs::remove_all(dir);
  return 0;
}
