// Child processes of the shell: the web view (with its debugging pipe) and detached helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vesk::shell {

struct PipedChild {
  pid_t pid = -1;
  int to_child = -1;    // the child reads it as fd 3
  int from_child = -1;  // the child writes it as fd 4
};

// Starts `argv` with the DevTools pipe on fds 3 and 4; its stdout and stderr go to `output_path`.
Result<PipedChild> spawn_with_pipe(const std::vector<std::string>& argv, const std::string& output_path);

// Waits for a child to end and gives its exit status (or -1).
int wait_child(pid_t pid);

}  // namespace vesk::shell
