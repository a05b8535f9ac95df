// A microphone that delivers its sound in pieces: a pipe source of the test's sound server, fed by
// this process with a steady tone at real-time pace, each piece written once all of its sound has
// happened (as a device or a sound server with large quanta delivers). It is the default source
// while it lives.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"

namespace rectest {

class PipeMicrophone {
 public:
  // When the tone sounds, in seconds from the microphone's start; in between it delivers nothing.
  struct Span {
    double from, to;
  };

  PipeMicrophone(int piece_ms, std::vector<Span> spans, double hz = 440)
      : piece_ms_(piece_ms), spans_(std::move(spans)), hz_(hz) {
    fifo_ = fs::temp_directory_path() /
            ("vesk-pipe-mic-" + std::to_string(::getpid()) + "-" + std::to_string(piece_ms) + ".fifo");
    fs::remove(fifo_);
    previous_ = capture_output("pactl get-default-source");
    while (!previous_.empty() && previous_.back() == '\n') previous_.pop_back();
    module_ = capture_output("pactl load-module module-pipe-source source_name=pipemic file=" +
                             shell_quote(fifo_.string()) + " format=s16le rate=48000 channels=2");
    while (!module_.empty() && module_.back() == '\n') module_.pop_back();
    sh("pactl set-default-source pipemic");
    // Never blocks: without the source reading the pipe, the open fails instead of waiting.
    fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // steady_clock is CLOCK_MONOTONIC, on which the pieces are timed: the recorder's clock.
    clock_gettime(CLOCK_MONOTONIC, &origin_);
    started_ = std::chrono::steady_clock::time_point(std::chrono::seconds(origin_.tv_sec) +
                                                     std::chrono::nanoseconds(origin_.tv_nsec));
    feeder_ = std::thread([this] { feed(); });
  }
  ~PipeMicrophone() {
    stop_ = true;
    feeder_.join();
    if (fd_ >= 0) ::close(fd_);
    if (!previous_.empty()) sh("pactl set-default-source " + shell_quote(previous_));
    if (!module_.empty()) sh("pactl unload-module " + module_);
    fs::remove(fifo_);
  }
  PipeMicrophone(const PipeMicrophone&) = delete;
  PipeMicrophone& operator=(const PipeMicrophone&) = delete;

  bool ok() const { return fd_ >= 0 && !module_.empty(); }
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  bool sounding(double at) const {
    for (const auto& s : spans_) {
      if (at >= s.from && at < s.to) return true;
    }
    return false;
  }

  void feed() {
    // A device keeps its pace whatever else the machine runs; so does this one, where the system
    // lets it run before other work (as root), or a busy machine would make it deliver late.
    sched_param realtime{};
    realtime.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    const std::size_t frames = static_cast<std::size_t>(48 * piece_ms_);
    std::vector<std::int16_t> piece(frames * 2);
    timespec due = origin_;
    for (std::uint64_t k = 0; !stop_; ++k) {
      const double from = static_cast<double>(k * frames) / 48'000;
      due.tv_nsec += static_cast<long>(piece_ms_) * 1'000'000L;
      while (due.tv_nsec >= 1'000'000'000L) {
        due.tv_nsec -= 1'000'000'000L;
        ++due.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      if (!sounding(from)) continue;
      for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(k * frames + i) / 48'000;
        const auto v = static_cast<std::int16_t>(16'384 * std::sin(2 * M_PI * hz_ * t));
        piece[2 * i] = v;
        piece[2 * i + 1] = v;
      }
      // The server reads the pipe only while someone records: sound that nobody reads is lost, as
      // a device's is, and the pieces keep their pace. What a full pipe cut off goes first.
      if (!flush()) continue;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
      rest_.assign(bytes, bytes + piece.size() * sizeof(std::int16_t));
      flush();
    }
  }

  // Writes what is left of the last piece, as far as the pipe takes it; true when all of it went.
  bool flush() {
    while (!rest_.empty()) {
      const ssize_t n = ::write(fd_, rest_.data(), rest_.size());
      if (n <= 0) return false;
      rest_.erase(rest_.begin(), rest_.begin() + n);
    }
    return true;
  }

  int piece_ms_;
  std::vector<Span> spans_;
  double hz_;
  fs::path fifo_;
  std::string previous_;
  std::string module_;
  int fd_ = -1;
  std::vector<std::uint8_t> rest_;
  timespec origin_{};
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

}  // namespace rectest
