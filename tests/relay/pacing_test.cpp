#include "pacing.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream_pair.hpp"

using relay::pacing::Clock;
using relay::pacing::kTick;
using namespace std::chrono_literals;

TEST(Pacing, TicksAreOneGridAndAlwaysAhead) {
  const auto t = Clock::now();
  const auto next = relay::pacing::next_tick(t);
  EXPECT_GT(next, t);
  EXPECT_LE(next - t, kTick);
  EXPECT_EQ(next.time_since_epoch() % kTick, Clock::duration::zero());
  EXPECT_EQ(relay::pacing::next_tick(next), next + kTick);  // a time on the grid belongs to its own tick
}

// A loop between the two rates keeps what it does, so that a load near one rate does not flip it.
TEST(Pacing, StartsTickingAtModerateRatesAndStopsOnlyWellAbove) {
  const struct {
    bool ticking;
    std::uint64_t frames_per_second;
    bool want;
  } cases[] = {
      {false, 0, true},     {false, 24'000, true}, {false, 56'000, false}, {false, 200'000, false},
      {true, 24'000, true}, {true, 56'000, true},  {true, 120'000, false}, {true, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay::pacing::should_tick(c.ticking, c.frames_per_second / 10, 100ms), c.want)
        << c.ticking << " at " << c.frames_per_second;
  }
  EXPECT_TRUE(relay::pacing::should_tick(true, 1'000'000, 0ms));  // no time passed: no rate to go by
}

// On a ticking loop a connection that has just written holds what comes next until the next tick,
// and sends it all together then.
TEST(Pacing, AConnectionWritesOncePerTick) {
  StreamPair pair;
  auto& [ioc, reader, out] = pair;
  relay::pacing::this_loop.ticking = true;

  const auto frame = [](char c) { return std::make_shared<const std::string>(100, c); };
  const auto wire = [](const std::string& payload) {
    const auto h = relay::text_frame_header(payload.size());
    return std::string(h.bytes.data(), h.size) + payload;
  };
  const auto before = Clock::now();
  out.send_text(frame('a'));

  std::vector<std::pair<Clock::time_point, std::string>> reads;
  std::array<char, 4096> buffer{};
  std::size_t total = 0;
  const std::size_t want = 3 * wire(std::string(100, 'x')).size();
  std::function<void()> read = [&] {
    reader.async_read_some(boost::asio::buffer(buffer), [&](boost::beast::error_code ec, std::size_t n) {
      ASSERT_FALSE(ec) << ec.message();
      reads.emplace_back(Clock::now(), std::string(buffer.data(), n));
      total += n;
      if (reads.size() == 1) {  // the first write is out: the next two must wait for the next tick
        out.send_text(frame('b'));
        out.send_text(frame('c'));
      }
      if (total < want) read();
    });
  };
  read();
  ioc.run();
  relay::pacing::this_loop = {};

  ASSERT_EQ(reads.size(), 2U);
  EXPECT_EQ(reads[0].second, wire(std::string(100, 'a')));
  EXPECT_EQ(reads[1].second, wire(std::string(100, 'b')) + wire(std::string(100, 'c')));
  EXPECT_GE(reads[1].first, relay::pacing::next_tick(before));
}
