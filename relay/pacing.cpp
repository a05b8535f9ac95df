#include "pacing.hpp"

#include <thread>

namespace relay::pacing {

namespace {
// Frames a second one loop queues. The moderate load this is for (rooms of people sending a few frames
// a second each) stays well below the lower rate; a loop near its capacity is far above the higher.
constexpr double kStartRate = 48'000;
constexpr double kStopRate = 64'000;
// A wake-up that ran fewer handlers than this found little to share: the loop answers at once.
constexpr std::size_t kBusyWakeUp = 16;
constexpr Clock::duration kRateWindow = std::chrono::milliseconds(100);
}  // namespace

Clock::time_point next_tick(Clock::time_point t) {
  return Clock::time_point((t.time_since_epoch() / kTick + 1) * kTick);
}

bool should_tick(bool ticking, std::uint64_t frames, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0) return ticking;
  const double rate = static_cast<double>(frames) / seconds;
  return ticking ? rate <= kStopRate : rate < kStartRate;
}

void run(boost::asio::io_context& loop) {
  auto& pace = this_loop;
  pace = {.ticking = true};
  auto window = Clock::now();
  while (!loop.stopped()) {
    std::size_t handled = loop.run_one();
    if (handled == 0) break;
    handled += loop.poll();
    const auto now = Clock::now();
    if (now - window >= kRateWindow) {
      pace.ticking = should_tick(pace.ticking, pace.frames, now - window);
      pace.frames = 0;
      window = now;
    }
    if (pace.ticking && handled >= kBusyWakeUp) std::this_thread::sleep_until(next_tick(now));
  }
  pace = {};
}

}  // namespace relay::pacing
