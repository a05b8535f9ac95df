// The host command table: the thirteen commands the page may call, their arguments and where each runs.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace vesk::host {

// Handles one page call: window-thread commands answer before it returns, task commands answer from
// the run time. Gives false for a name that is not a host command (the shell then answers it).
bool command_handler(shell::Invoke& call);

// What a command answers when its work on a pool throws: which task failed, and the failure's
// message when it has one. Thrown past a pool thread, it would end the whole program instead.
std::string failed_task_text(std::string_view cmd, const std::exception_ptr& failure);

// Runs `work` (which gives a Result), turning anything it throws into that Result's error.
template <typename Work>
auto guarded(std::string_view cmd, Work& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return err(failed_task_text(cmd, std::current_exception()));
  }
}

}  // namespace vesk::host
