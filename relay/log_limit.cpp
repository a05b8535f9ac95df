/*
 * Limits log lines per exact text. Each text gets a one-second window from its first line, in
 * which up to per_window_ copies pass and the rest are counted. The count is written when a later
 * line of that text, or a flush, finds the window over.
 */
#include "log_limit.hpp"

namespace relay {

std::string LogLimit::count_line(const std::string& text, std::size_t held) {
  return text + " (" + std::to_string(held) + " more like this not written)";
}

std::vector<std::string> LogLimit::admit(const std::string& text, Clock::time_point now) {
  std::vector<std::string> out;
  auto [it, fresh] = kinds_.try_emplace(text, Kind{now});
  auto& kind = it->second;
  // With a limit of 3, five lines in one window write three and hold two; the first line after the
  // window yields "… (2 more like this not written)" and then itself.
  if (!fresh && now - kind.since >= kWindow) {
    if (kind.held > 0) out.push_back(count_line(text, kind.held));
    kind = Kind{now};
  }
  if (kind.written < per_window_) {
    ++kind.written;
    out.push_back(text);
  } else {
    ++kind.held;
  }
  return out;
}

std::vector<std::string> LogLimit::flush(Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now - it->second.since < kWindow) {
      ++it;
      continue;
    }
    if (it->second.held > 0) out.push_back(count_line(it->first, it->second.held));
    // Dropping ended kinds keeps the map to texts seen within the last window.
    it = kinds_.erase(it);
  }
  return out;
}

}  // namespace relay
