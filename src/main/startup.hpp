// The host's hooks on the shell: the permission answer, the run-event hook, and building the
// configuration on a thread of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace vesk::host {

// Microphone and camera without a prompt for the program's own page only; chromium's own handling
// for everything else. Never refuses.
shell::PermissionAnswer local_origin_gate(std::string_view current_url, shell::PermissionKind kind);

// The run-event hook: at exit, finishes a recording that still runs.
void on_run_event(shell::App& app, shell::RunEvent event);

// The program's configuration over its built-in page.
config::AppContext builtin_context();

// Runs `build` (builtin_context) on a thread with an 8 MiB stack and waits for it. The error is the
// text for a thread that could not start; none means the thread failed while building, whatever it
// threw.
Result<std::optional<config::AppContext>> build_context_on_big_stack(
    const std::function<config::AppContext()>& build = builtin_context);

// Whether the command line asks for the recorder self-test: exactly the option, a folder and a mode.
bool is_self_test(int argc, const char* const* argv);

}  // namespace vesk::host
