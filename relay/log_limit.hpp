#pragma once
// Keeps a flood of one kind of line out of the log: a few a second are written, the rest counted.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace relay {

class LogLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWindow = std::chrono::seconds(1);

  explicit LogLimit(std::size_t per_window) : per_window_(per_window) {}

  // The lines to write now for `text`: itself while its kind is under the limit, before it the count
  // of what its kind's last window held back.
  std::vector<std::string> admit(const std::string& text, Clock::time_point now);

  // The counts of windows that have ended; their kinds start afresh.
  std::vector<std::string> flush(Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point since;
    std::size_t written = 0;
    std::size_t held = 0;
  };
  static std::string count_line(const std::string& text, std::size_t held);

  std::size_t per_window_;
  std::map<std::string, Kind> kinds_;  // by the line's text: the texts are a small fixed set
};

}  // namespace relay
