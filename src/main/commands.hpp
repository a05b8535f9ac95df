// The host command table: the thirteen commands the page may call, their arguments and where each runs.
#pragma once

#include "shell/app.hpp"

namespace vesk::host {

// Handles one page call: window-thread commands answer before it returns, task commands answer from
// the run time. Gives false for a name that is not a host command (the shell then answers it).
bool command_handler(shell::Invoke& call);

}  // namespace vesk::host
