// Helpers for tests that run under Xvfb, openbox and a null-sink sound server.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/commands.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/x11.hpp"
#include "recorder/recording.hpp"

extern char** environ;

namespace rectest {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& a) {
  std::string out = "'";
  for (const char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Polls `ready` every `every_ms` for up to `ms`; false when it never held.
template <typename Pred>
bool within(int ms, Pred ready, int every_ms = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}

// Another program, started so that its parent is not this process (as a user's own programs are);
// ended when the object goes away.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += shell_quote(a) + " ";
    const auto pidfile = std::filesystem::temp_directory_path() /
                         ("vesk-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    const std::string inner = cmd + ">/dev/null 2>&1 </dev/null & echo $! > " + shell_quote(pidfile.string());
    std::system(("setsid -w sh -c " + shell_quote(inner)).c_str());
    if (FILE* f = std::fopen(pidfile.c_str(), "r"); f != nullptr) {
      if (std::fscanf(f, "%d", &pid_) != 1) pid_ = -1;
      std::fclose(f);
    }
    std::filesystem::remove(pidfile);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && alive(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  // Waits until it ends by itself, at most `ms`; false when it still runs.
  bool wait(int ms) {
    const auto ended = [this] { return !alive(pid_); };
    if (!within(ms, ended, 5)) return false;
    pid_ = -1;
    return true;
  }

 private:
  // Not yet ended: neither gone nor a zombie that its new parent has yet to reap.
  static bool alive(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char state = 0;
    const int n = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return n == 1 && state != 'Z';
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = -1;
};

// A child of this very process: it stands for the program's own web view.
class OwnChild {
 public:
  explicit OwnChild(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~OwnChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);  // deaf to SIGTERM: 5 s is long enough
    waitpid(pid_, nullptr, 0);
  }
  OwnChild(const OwnChild&) = delete;
  OwnChild& operator=(const OwnChild&) = delete;

 private:
  pid_t pid_ = -1;
};

inline int sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

inline std::string capture_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r"); p != nullptr) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The whole of a file, as it is on disk.
inline std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for a recordable window with this exact title; the bound only stops a window that never comes, and a
// busy machine can take seconds to map one.
inline std::optional<vesk::recorder::x11::WindowInfo> wait_window(const std::string& title, int ms = 30000) {
  auto d = vesk::recorder::x11::open_display();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    for (auto& w : vesk::recorder::x11::list_windows(d.get(), 1000)) {
      if (w.title == title) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The source id of the first screen.
inline std::string screen_id() {
  auto d = vesk::recorder::x11::open_display();
  return "screen:" + std::to_string(vesk::recorder::x11::monitors(d.get()).at(0).name);
}

// Waits until the running recording has lasted `secs` whole seconds; false when it is gone or has
// not got there 30 s after it should have.
[[nodiscard]] inline bool record_for(vesk::recorder::RecState& state, int secs) {
  bool gone = false;
  within((secs + 30) * 1000, [&] {
    const auto status = vesk::recorder::rec_status(state);
    gone = status.is_null();
    return gone || status["secs"].get<int>() >= secs;
  });
  return !gone && vesk::recorder::rec_status(state).value("secs", 0) >= secs;
}

// Waits up to `ms` until the running recording's status has `key` at `value`.
[[nodiscard]] inline bool wait_status(vesk::recorder::RecState& state, const std::string& key,
                                      const nlohmann::json& value, int ms = 15'000) {
  return within(ms, [&] {
    const auto status = vesk::recorder::rec_status(state);
    return status.is_object() && status.contains(key) && status[key] == value;
  });
}

// When the running recording's clock started (its first frame); none before that.
inline std::optional<vesk::recorder::Clock::time_point> clock_start(vesk::recorder::RecState& state) {
  const std::lock_guard lock(state.active->shared->start_mutex);
  return state.active->shared->start;
}

inline fs::path scratch(const std::string& name) {
  auto p = fs::temp_directory_path() / ("vesk-rectest-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Samples of 16-bit little-endian sound.
inline std::vector<float> s16le_samples(const std::string& raw) {
  std::vector<float> out(raw.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<float>(static_cast<std::int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                                     (static_cast<unsigned char>(raw[2 * i + 1]) << 8))) /
        32768.0F;
  }
  return out;
}

// Mono 48 kHz samples of a file's sound track.
inline std::vector<float> decode_audio(const fs::path& file) {
  return s16le_samples(capture_output("ffmpeg -v error -i '" + file.string() +
                                      "' -vn -ac 1 -ar 48000 -f s16le - 2>/dev/null"));
}

// Amplitude of one frequency in samples [from, to) (Goertzel), about 0.5 for a sine of 0.5.
inline double tone_level(const std::vector<float>& s, double hz, std::size_t from = 0,
                         std::size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  if (to <= from) return 0;
  const double w = 2 * M_PI * hz / 48000.0;
  const double coeff = 2 * std::cos(w);
  double q1 = 0, q2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double q0 = coeff * q1 - q2 + s[i];
    q2 = q1;
    q1 = q0;
  }
  const double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(to - from);
}

// The share of 0.1 s blocks from `from_secs` on in which one frequency is clearly heard: a steady
// sound is judged by how much of the recording carries it.
inline double heard_share(const std::vector<float>& s, double hz, double from_secs = 0.3,
                          double floor = 0.1) {
  constexpr std::size_t block = 4'800;
  int blocks = 0, heard = 0;
  for (auto i = static_cast<std::size_t>(from_secs * 48'000); i + block <= s.size(); i += block) {
    ++blocks;
    if (tone_level(s, hz, i, i + block) > floor) ++heard;
  }
  return blocks > 0 ? static_cast<double>(heard) / blocks : 0;
}

// A steady tone judged in 10 ms windows, from the first in which it is heard to the last: a window
// counts as heard when at least half of the tone's level is in it.
struct ToneWindows {
  double first_s = -1;  // -1 when never heard
  double last_s = -1;
  int windows = 0;
  int heard = 0;
  double share() const { return windows > 0 ? static_cast<double>(heard) / windows : 0; }
};

constexpr std::size_t kToneWindow = 480;

// Whether the 10 ms window from sample `at` carries at least half of a tone's `level`.
inline bool window_heard(const std::vector<float>& s, double hz, std::size_t at, double level = 0.5) {
  return tone_level(s, hz, at, at + kToneWindow) > level / 2;
}

inline ToneWindows tone_windows(const std::vector<float>& s, double hz, double level = 0.5) {
  std::vector<bool> heard;
  for (std::size_t i = 0; i + kToneWindow <= s.size(); i += kToneWindow)
    heard.push_back(window_heard(s, hz, i, level));
  ToneWindows w;
  const auto first = std::find(heard.begin(), heard.end(), true);
  if (first == heard.end()) return w;
  const auto last = std::find(heard.rbegin(), heard.rend(), true).base();
  w.first_s = static_cast<double>(first - heard.begin()) / 100;
  w.last_s = static_cast<double>(last - heard.begin()) / 100;
  w.windows = static_cast<int>(last - first);
  w.heard = static_cast<int>(std::count(first, last, true));
  return w;
}

// The share of the 10 ms windows from `from_s` to `to_s` that carry a tone.
inline double windows_heard_share(const std::vector<float>& s, double hz, double from_s, double to_s,
                                  double level = 0.5) {
  int windows = 0, heard = 0;
  const auto to = static_cast<std::size_t>(to_s * 48'000);
  for (auto i = static_cast<std::size_t>(from_s * 48'000); i + kToneWindow <= to; i += kToneWindow) {
    ++windows;
    if (window_heard(s, hz, i, level)) ++heard;
  }
  return windows > 0 ? static_cast<double>(heard) / windows : 0;
}

// A sine of `hz` at half of full scale, by default long enough for any test.
inline fs::path tone_file(int hz, int channels = 2, int ms = 60'000) {
  const auto path =
      fs::temp_directory_path() / ("vesk-tone-" + std::to_string(hz) + "-" + std::to_string(channels) + "-" +
                                   std::to_string(ms) + ".wav");
  if (!fs::exists(path)) {
    const auto part = path.string() + "." + std::to_string(::getpid()) + ".wav";  // sox goes by the ending
    std::system(("sox -q -n -r 48000 -c " + std::to_string(channels) + " '" + part + "' synth " +
                 std::to_string(ms / 1000.0) + " sine " + std::to_string(hz) + " vol 0.5 && mv '" + part +
                 "' '" + path.string() + "'")
                    .c_str());
  }
  return path;
}

// A sink's latency (µs): how far ahead of its time it has rendered, and what its readers and players
// ask of it; -1 when the sink is not found.
struct SinkLatency {
  long ahead_us = -1;
  long asked_us = -1;
};
inline SinkLatency sink_latency(const std::string& sink) {
  std::istringstream lines(capture_output("pactl list sinks"));
  bool in_sink = false;
  for (std::string line; std::getline(lines, line);) {
    const auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (text.rfind("Name: ", 0) == 0) in_sink = text.substr(6) == sink;
    if (!in_sink || text.rfind("Latency: ", 0) != 0) continue;
    const auto asked = text.find("configured ");
    return {std::atol(text.c_str() + 9),
            asked == std::string::npos ? -1 : std::atol(text.c_str() + asked + 11)};
  }
  return {};
}

// Keeps the speakers at a quantum of 10 ms while it lives, as a desktop sound server runs them. An
// idle null sink renders up to 2 s ahead: a stream that starts then is mixed into what it rendered
// at once, or plays only once that has passed. Ready once what it rendered before has played.
class SmallQuantum {
 public:
  SmallQuantum()
      : heard_(std::filesystem::temp_directory_path() /
               ("vesk-speakers-" + std::to_string(::getpid()) + ".raw")),
        reader_({"parec", "--latency-msec=10", "-d", "speakers.monitor", "--raw", "--format=s16le",
                 "--rate=48000", "--channels=1", heard_.string()}) {
    ready_ = within(10'000, [] {
      const long ahead = sink_latency("speakers").ahead_us;
      return ahead >= 0 && ahead < 50'000;
    });
  }
  ~SmallQuantum() { std::filesystem::remove(heard_); }
  SmallQuantum(const SmallQuantum&) = delete;
  SmallQuantum& operator=(const SmallQuantum&) = delete;
  bool ready() const { return ready_; }
  // What the speakers played so far, as mono 48 kHz samples: on a busy machine a player may fall
  // behind and leave gaps in its own sound, which no recorder can hear.
  std::vector<float> played() const { return s16le_samples(file_bytes(heard_)); }

 private:
  std::filesystem::path heard_;
  Child reader_;
  bool ready_ = false;
};

// Sounds that other programs play one after another, each by a new player process with a small
// latency (as a notification sound is), each as soon as the one before has ended: a tone of its own
// frequency and length. Gives false when a player did not end within 10 s of its sound.
struct ShortSound {
  int hz;
  int ms;
};
inline bool play_one_by_one(const std::vector<ShortSound>& sounds) {
  for (const auto& s : sounds) {
    Child player({"paplay", "--latency-msec=20", tone_file(s.hz, 2, s.ms).string()});
    if (!player.wait(s.ms + 10'000)) return false;
  }
  return true;
}

// The same sounds, each started `every_ms` after the one before whether or not that one has ended.
// Tells when each player was started, whether every one ended within 10 s of its sound, and which
// were held up: a busy machine may starve a player of so small a latency, and the gaps that leaves
// in its own sound no recorder can hear. (A player runs dry once, at its end, and drains.)
struct Playing {
  std::vector<std::chrono::steady_clock::time_point> started;
  std::vector<bool> held_up;
  bool ended = true;
};
inline Playing play_on_schedule(const std::vector<ShortSound>& sounds, int every_ms) {
  Playing playing;
  std::vector<std::unique_ptr<Child>> players;
  std::vector<fs::path> logs;
  auto due = std::chrono::steady_clock::now();
  for (const auto& s : sounds) {
    std::this_thread::sleep_until(due);
    due += std::chrono::milliseconds(every_ms);
    logs.push_back(fs::temp_directory_path() / ("vesk-player-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(logs.size()) + ".log"));
    const std::string tone = tone_file(s.hz, 2, s.ms).string();
    playing.started.push_back(std::chrono::steady_clock::now());
    players.push_back(std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c",
                                 "exec paplay -v --latency-msec=20 " + shell_quote(tone) + " 2>" +
                                     shell_quote(logs.back().string())}));
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (!players[i]->wait(sounds[i].ms + 10'000)) playing.ended = false;
    const std::string log = file_bytes(logs[i]);
    int dry = 0;
    for (auto at = log.find("Stream underrun."); at != std::string::npos;
         at = log.find("Stream underrun.", at + 1))
      ++dry;
    playing.held_up.push_back(dry > 1);
    fs::remove(logs[i]);
  }
  return playing;
}

// How long one frequency is heard in a file's sound, in ms: its 10 ms windows that carry it.
inline int heard_ms(const std::vector<float>& s, double hz) {
  return tone_windows(s, hz).heard * 10;
}

// Waits until the sound server plays `count` streams.
inline bool wait_playing(std::size_t count, int ms = 10'000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    std::istringstream lines(capture_output("pactl list short sink-inputs"));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.empty() ? 0 : 1;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Seconds in which one frequency is clearly heard, judged in whole 0.1 s blocks. Each program's
// sound joins the recording with its own start-up delay, so presence is counted, not averaged.
inline double heard_secs(const std::vector<float>& s, double hz, double floor = 0.1) {
  constexpr std::size_t block = 4'800;
  int blocks = 0;
  for (std::size_t i = 0; i + block <= s.size(); i += block) {
    if (tone_level(s, hz, i, i + block) > floor) ++blocks;
  }
  return blocks / 10.0;
}

// Times (s) of a file's video frames.
inline std::vector<double> frame_times(const fs::path& file) {
  std::vector<double> out;
  std::istringstream list(capture_output(
      "ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + file.string() + "'"));
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) out.push_back(std::atof(line.c_str()));
  }
  return out;
}

// The picture at `secs`, as a seek in the file finds it: raw rows of `pix_fmt`.
inline std::vector<std::uint8_t> picture_at(const fs::path& file, double secs,
                                            const std::string& pix_fmt = "bgr0") {
  const std::string raw =
      capture_output("ffmpeg -v error -ss " + std::to_string(secs) + " -i '" + file.string() +
                     "' -frames:v 1 -f rawvideo -pix_fmt " + pix_fmt + " - 2>/dev/null");
  return {raw.begin(), raw.end()};
}

// Times (s) at which a 20-pixel square at (x, y) of the picture turns white. Each frame's time and
// brightness are read together: pictures read at a constant rate would repeat over missing frames,
// and every flash after them would be given the time of a later frame.
inline std::vector<double> flash_times(const fs::path& file, int x, int y) {
  std::istringstream list(
      capture_output("ffprobe -v error -f lavfi \"movie='" + file.string() +
                     "',crop=20:20:" + std::to_string(x) + ":" + std::to_string(y) +
                     ",signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG"
                     " -of csv=p=0"));
  std::vector<double> out;
  bool white = true;  // a recording that starts white has no flash there
  for (std::string line; std::getline(list, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const bool now_white = std::atof(line.c_str() + comma + 1) > 128;
    if (now_white && !white) out.push_back(std::atof(line.c_str()));
    white = now_white;
  }
  return out;
}

// Times (s) at which a loud beep starts, at least half a second after the one before.
inline std::vector<double> beep_times(const std::vector<float>& sound) {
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

// Where the last packet of a stream ("v" or "a") ends (s), as the file's fragments give it.
inline double stream_end(const fs::path& file, const std::string& stream) {
  std::istringstream list(capture_output("ffprobe -v error -select_streams " + stream +
                                         " -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                                         file.string() + "'"));
  double end = 0;
  for (std::string line; std::getline(list, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos)
      end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
  }
  return end;
}

// The lengths (s) that a file's header states: the movie's, the fragments' (-1 when there is no
// fragment-duration box), and each track's by its track header and by its media header.
struct HeaderLengths {
  double movie = 0;
  double fragments = -1;
  std::vector<double> track;
  std::vector<double> media;
};

inline HeaderLengths header_lengths_of(const std::string& bytes) {
  auto be = [&](std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width && at + i < bytes.size(); ++i)
      v = (v << 8U) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  // The movie box among the top-level boxes; the boxes inside it found by their names.
  std::size_t moov = 0;
  while (moov + 8 <= bytes.size() && bytes.compare(moov + 4, 4, "moov") != 0) moov += be(moov, 4);
  if (moov + 8 > bytes.size()) return {};
  const std::size_t end = moov + be(moov, 4);
  // A full box's field `v0` (version 0) or `v1` (version 1) bytes after its version and flags.
  auto field = [&](std::size_t box, std::size_t v0, std::size_t v1, bool is_length) {
    const bool wide = bytes[box + 8] == 1;
    return static_cast<double>(be(box + 12 + (wide ? v1 : v0), wide && is_length ? 8 : 4));
  };
  HeaderLengths h;
  const std::size_t mvhd = bytes.find("mvhd", moov);
  if (mvhd >= end) return h;
  const double movie_scale = field(mvhd - 4, 8, 16, false);
  h.movie = field(mvhd - 4, 12, 20, true) / movie_scale;
  for (std::size_t at = bytes.find("tkhd", moov); at < end; at = bytes.find("tkhd", at + 1))
    h.track.push_back(field(at - 4, 16, 24, true) / movie_scale);
  for (std::size_t at = bytes.find("mdhd", moov); at < end; at = bytes.find("mdhd", at + 1))
    h.media.push_back(field(at - 4, 12, 20, true) / field(at - 4, 8, 16, false));
  if (const std::size_t at = bytes.find("mehd", moov); at < end) {
    const bool wide = bytes[at + 4] == 1;
    h.fragments = static_cast<double>(be(at + 8, wide ? 8 : 4)) / movie_scale;
  }
  return h;
}

inline HeaderLengths header_lengths(const fs::path& file) {
  return header_lengths_of(file_bytes(file));
}

struct Probe {
  std::string video_codec;
  std::string audio_codec;
  int frames = 0;
};

inline Probe probe(const fs::path& file) {
  Probe p;
  p.video_codec =
      capture_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                     file.string() + "'");
  p.audio_codec =
      capture_output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" +
                     file.string() + "'");
  for (auto* s : {&p.video_codec, &p.audio_codec}) {
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
  }
  const auto frames = capture_output(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      file.string() + "'");
  p.frames = std::atoi(frames.c_str());
  return p;
}

}  // namespace rectest
