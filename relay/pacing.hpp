#pragma once
// How a busy event loop paces its work. At a moderate rate a loop that wakes for every frame and writes
// every frame on its own spends most of its time on wake-ups and sends, in the kernel. So while its rate
// is moderate a loop works in ticks: once a wake-up finds plenty to do, the loop sleeps to the next tick,
// so that what arrives meanwhile is read, forwarded and written together, and each connection writes
// at most once per tick. Members then see up to a tick more latency. At a high rate the loop runs
// freely: wake-ups are shared by many frames anyway, and ticks would only add latency, which cuts the
// throughput of members who wait for each other's frames.

#include <chrono>
#include <cstdint>

#include <boost/asio/io_context.hpp>

namespace relay::pacing {

using Clock = std::chrono::steady_clock;

inline constexpr Clock::duration kTick = std::chrono::milliseconds(10);

// What the loop on this thread knows of its pace; a thread that runs no loop never ticks.
struct LoopPace {
  bool ticking = false;
  std::uint64_t frames = 0;  // queued for writing since the rate was last taken
};
inline thread_local LoopPace this_loop;

// The start of the tick after the one that holds `t`, on a grid shared by every loop.
Clock::time_point next_tick(Clock::time_point t);

// Whether a loop that queued `frames` over `elapsed` should tick, given whether it ticks now: below
// one rate it starts, above a higher one it stops, so that it does not flip at one rate.
bool should_tick(bool ticking, std::uint64_t frames, Clock::duration elapsed);

// Runs `loop` on the calling thread, paced as above, until it is stopped or runs out of work.
void run(boost::asio::io_context& loop);

}  // namespace relay::pacing
