#include "log_limit.hpp"

#include <gtest/gtest.h>

using relay::LogLimit;
using namespace std::chrono_literals;

TEST(LogLimit, WritesAFewASecondAndCountsTheRest) {
  LogLimit limit(2);
  const auto t0 = LogLimit::Clock::time_point{} + 100s;
  std::vector<std::string> written;
  for (int i = 0; i < 10; ++i) {
    for (auto& line : limit.admit("boom", t0 + std::chrono::milliseconds(i))) written.push_back(line);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"boom", "boom"}));
  // Another kind has its own allowance.
  EXPECT_EQ(limit.admit("other", t0 + 1ms), std::vector<std::string>{"other"});
  // The next second opens with the count of what the last one held back.
  EXPECT_EQ(limit.admit("boom", t0 + 1s),
            (std::vector<std::string>{"boom (8 more like this not written)", "boom"}));
}

TEST(LogLimit, FlushWritesTheCountWhenNothingFollows) {
  LogLimit limit(1);
  const auto t0 = LogLimit::Clock::time_point{} + 100s;
  for (int i = 0; i < 4; ++i) limit.admit("boom", t0);
  limit.admit("quiet", t0);
  EXPECT_TRUE(limit.flush(t0 + 999ms).empty());  // the second is not over
  EXPECT_EQ(limit.flush(t0 + 1s), std::vector<std::string>{"boom (3 more like this not written)"});
  EXPECT_TRUE(limit.flush(t0 + 2s).empty());  // counted once
  EXPECT_EQ(limit.admit("boom", t0 + 2s), std::vector<std::string>{"boom"});
}
