// Figures of the machine's work that the bench prints: the load average and CPU seconds.
#pragma once

#include <sys/time.h>

#include <string>

#include "helpers.hpp"

namespace bench {

// The load average of the last minute, as /proc/loadavg gives it.
inline std::string load_average() {
  std::string text = rectest::capture_output("cat /proc/loadavg");
  return text.substr(0, text.find(' '));
}

// A CPU time of getrusage, in seconds.
inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace bench
