// Starting other programs: always an argument vector, never a shell. Children get /dev/null as
// input, no descriptor beyond the standard three, and a clean signal mask.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/os_error.hpp"
#include "shell/result.hpp"

namespace vesk::shell {

// Starts argv[0] (looked up on PATH) outside our process tree and waits at most `wait` to learn how
// it ended: its exit code when it ended by then, none when it still runs. Fails only when the
// program cannot be started.
Result<std::optional<int>> spawn_detached(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds wait);

// Starts argv[0] with its output discarded and waits for its exit code, at most `timeout`
// (then it is killed and the call fails).
Result<int> run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace vesk::shell
