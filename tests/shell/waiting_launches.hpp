// Later launches that wait on the single-instance socket for the running program to answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace vesk::test {

// How many connections to the socket wait to be taken: the kernel lists them as connecting.
inline int waiting_on(const std::filesystem::path& socket_path) {
  std::ifstream in("/proc/net/unix");
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (state == "02" && path == socket_path.string()) ++n;
  }
  return n;
}

// Whether a later launch comes to wait on the socket within ten seconds; false at once when
// `answered` holds first (the launch did not wait).
inline bool a_launch_waits(const std::filesystem::path& socket_path,
                           const std::function<bool()>& answered = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waiting_on(socket_path) == 0) {
    if ((answered && answered()) || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vesk::test
