// App links coming in: the single-instance service that takes later launches, the setup hook that
// takes the start-up link, and what every accepted link does (queue, raise the window, nudge the page).
#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace vesk::host {

// Queues a link, brings the main window forward and nudges the page; a link that is not ours is
// dropped with nothing done.
void accept_link(shell::App& app, const std::string& link);

// Brings the main window forward; nothing when there is none.
void focus_main_window(shell::App& app);

// The window labelled "main" with its web view; none when there is no such window.
shell::WebView* main_window(shell::App& app);

// A later launch of the program: its link, if it carries one, is taken in, and the window comes
// forward in every case. The launch's working directory is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The setup hook: registers the app-link schemes for this user and takes in the link that the
// program was started with (`args`, program path first).
Result<void> on_setup(shell::App& app, const std::vector<std::string>& args);

// Hands `args` to a running program and ends the start, or becomes the one that later launches reach.
// Launches are taken only until the program starts to end; later ones wait for the next program.
shell::Service single_instance_service(std::vector<std::string> args);

}  // namespace vesk::host
