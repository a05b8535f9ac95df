/*
 * Replays a lossless screen video through our encoder and prints its quality and cost. ffprobe
 * gives the size and frame rate, and an ffmpeg pipe decodes the video to raw 4-byte pixels. Each
 * frame is sent with evenly spaced time stamps, then the encoder is finished. A second ffmpeg run
 * compares the file with the scene for PSNR and SSIM. The CPU figure is the process's CPU over the
 * loop and finish, minus this thread's time spent reading the pipe.
 */
#include "quality.hpp"

#include <sys/resource.h>
#include <ctime>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cpu_figures.hpp"
#include "helpers.hpp"
#include "recorder/linux/encoder.hpp"
#include "recorder/rules.hpp"

namespace rec = vesk::recorder;
namespace fs = std::filesystem;

namespace bench {

namespace {

struct PipeClose {
  void operator()(FILE* f) const { pclose(f); }
};

// Counts only the calling thread, so it isolates the reads. The encoder's own threads still show
// up in process_cpu.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The number after `key` on the line that names `filter` in ffmpeg's report.
double figure(const std::string& report, const std::string& filter, const std::string& key) {
  // Finds the first line naming the filter, then the first key after it. If either is missing, the
  // figure is 0. atof stops at the first character that is not part of a number; for example,
  // "average:38.21 min" gives 38.21.
  const auto line = report.find(filter);
  if (line == std::string::npos) return 0;
  const auto at = report.find(key, line);
  return at == std::string::npos ? 0 : std::atof(report.c_str() + at + key.size());
}

}  // namespace

void print_quality(const fs::path& scene, const fs::path& dir) {
  const std::string quoted = "'" + scene.string() + "'";
  const std::string size = rectest::capture_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 " +
      quoted);
  int w = 0, h = 0, rate = 0, per = 1;
  if (std::sscanf(size.c_str(), "%d,%d,%d/%d", &w, &h, &rate, &per) != 4 || w < 16 || h < 16 || per <= 0) {
    std::fprintf(stderr, "%s: not a video\n", scene.c_str());
    return;
  }
  // Integer division truncates the rate: "30/1" gives 30, and "30000/1001" gives 29.
  const auto fps = static_cast<std::uint32_t>(rate / per);
  const fs::path out = dir / (scene.stem().string() + ".mp4");
  // Rounds odd sizes down to even for the encoder's settings; for example, 1367 becomes 1366.
  const rec::EncoderSettings settings{out,  w & ~1, h & ~1, fps, rec::video_bitrate(w & ~1, h & ~1, fps),
                                      false};
  auto made = rec::make_ffmpeg_encoder(settings);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return;
  }
  // setpts renumbers the frames as index/fps, and passthrough keeps every decoded frame without
  // duplicating or dropping any. The frame count therefore matches the scene.
  const std::unique_ptr<FILE, PipeClose> frames(
      popen(("ffmpeg -v error -i " + quoted + " -vf setpts=N/" + std::to_string(fps) +
             "/TB -fps_mode passthrough -f rawvideo -pix_fmt bgr0 -")
                .c_str(),
            "r"));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  int sent = 0;
  double reading = 0;
  const double cpu_before = process_cpu();
  for (;;) {
    const double t = thread_cpu();
    // A short read ends the loop, and so does the end of the stream.
    const bool more = std::fread(pixels.data(), 1, pixels.size(), frames.get()) == pixels.size();
    reading += thread_cpu() - t;
    if (!more) break;
    // Time stamps start 1 s in. For example, sent = 60 at 30 fps gives 3 s.
    const rec::Clock::time_point at(std::chrono::microseconds(1'000'000 + sent * 1'000'000LL / fps));
    if (!made.value()->send_frame(rec::Frame{pixels.data(), w * 4, w, h, at})) break;
    ++sent;
  }
  const bool finished = made.value()->finish().ok();
  const double cpu = process_cpu() - cpu_before - reading;
  // Compares the frames the file holds with those sent, so any frames the encoder dropped show up.
  const int kept = rectest::probe(out).frames;
  std::error_code ec;
  const double kbits =
      static_cast<double>(fs::file_size(out, ec)) * 8 / 1000 / (static_cast<double>(sent) / fps);
  // Frame by frame, both sides as 4:2:0 (the scene converted by ffmpeg's own BT.601 rules).
  const std::string report = rectest::capture_output(
      "ffmpeg -v info -nostats -i '" + out.string() + "' -i " + quoted +
      " -lavfi "
      "'[0:v]setpts=N/TB,split[a][b];[1:v]setpts=N/TB,format=yuv420p,split[c][d];[a][c]psnr;[b][d]ssim'"
      " -f null - 2>&1");
  // "!!" marks a scene whose finish() failed.
  std::printf("%-12s %5d/%-5d %s %9.0f %9.2f %9.5f %9.2f\n", scene.stem().c_str(), kept, sent,
              finished ? "  " : "!!", kbits, figure(report, "Parsed_psnr", "average:"),
              figure(report, "Parsed_ssim", "All:"), sent > 0 ? 1000 * cpu / sent : 0.0);
  std::fflush(stdout);
}

}  // namespace bench
