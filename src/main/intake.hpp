// App links coming in: the single-instance service that takes later launches, the setup hook that
// takes the start-up link, and what every accepted link does (queue, raise the window, nudge the page).
#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace vesk::host {

// Queues a link, brings the main window forward and nudges the page. False, with nothing done, when
// the link is not ours.
bool take_in_link(shell::App& app, const std::string& link);

// The setup hook: registers the app-link schemes for this user and takes in the link that the
// program was started with (`args`, program path first).
Result<void> on_setup(shell::App& app, const std::vector<std::string>& args);

// Hands `args` to a running program and ends the start, or becomes the one that later launches reach.
// Launches are taken only until the program starts to end; later ones wait for the next program.
shell::Service single_instance_service(std::vector<std::string> args);

}  // namespace vesk::host
