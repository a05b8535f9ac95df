// vesk-chat: the recorder self-test, or the desktop program in its one window.
#include <cstdio>
#include <string>
#include <vector>

#include "main/commands.hpp"
#include "main/links.hpp"
#include "main/self_test.hpp"
#include "main/startup.hpp"
#include "recorder/commands.hpp"
#include "shell/app.hpp"
#include "shell/single_instance.hpp"
#include "shell/url_scheme.hpp"

namespace {

using namespace vesk;

constexpr int kStartFailure = 101;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kStartFailure;
}

// A link handed over by a later launch: queue it, bring the window forward, tell the page.
// Gives whether the link was taken (and the window raised and the page nudged).
bool take_in_link(shell::App& app, const std::string& link) {
  if (!links::accept_link(app.state<links::Pending>(), link)) return false;
  if (shell::WebView* w = app.window("main")) {
    w->raise();
    w->evaluate(std::string(links::kNudgeScript));
  }
  return true;
}

Result<void> on_setup(shell::App& app, const std::vector<std::string>& args) {
  // Register the app-link schemes for this user; the first failure ends it, silently.
  if (auto program = shell::current_program()) {
    for (const std::string& scheme : app.context().deep_link_schemes) {
      if (!shell::register_url_scheme(
              {scheme, *program, "vesk-chat.desktop", app.context().identity.product_name})) {
        break;
      }
    }
  }
  if (auto link = links::link_in_args(args)) links::accept_link(app.state<links::Pending>(), *link);
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  recorder::finish_at_exit(app.state<recorder::RecState>());
}

}  // namespace

int main(int argc, char** argv) {
  if (host::is_self_test(argc, argv)) {
    return run_self_test(argv[2], argv[3]);
  }
  const std::vector<std::string> args(argv, argv + argc);

  shell::Builder builder;
  // Single instance first: a later launch hands its link over and ends before any window opens.
  builder.service({"single-instance", [args](shell::App& app) -> Result<bool> {
                     auto instance = std::make_shared<shell::SingleInstance>(
                         app.io(), "vesk-chat", [&app](std::vector<std::string> later, const std::string&) {
                           // A later launch always brings the window forward, whatever it carried.
                           const auto link = links::link_in_args(later);
                           if (link && take_in_link(app, *link)) return;
                           if (shell::WebView* w = app.window("main")) w->raise();
                         });
                     auto role = instance->start(args);
                     if (!role) return err(role.error());
                     if (*role == shell::SingleInstance::Role::handed_over) return false;
                     app.keep(instance);
                     // A launch during our ending must not wait on us: it waits for the lock instead.
                     app.when_loop_ends([instance] { instance->stop(); });
                     return true;
                   }});
  builder.permission_handler(host::local_origin_gate);
  builder.manage<links::Pending>();
  builder.manage<recorder::RecState>();
  builder.setup([args](shell::App& app) { return on_setup(app, args); });
  builder.invoke_handler(host::command_handler);
  builder.launch_options(shell::default_launch_options());

  auto context = host::build_context_on_big_stack();
  if (!context) return fail(context.error());
  if (!*context) return fail("creating the application configuration failed");

  auto app = builder.build(std::move(**context));
  if (!app) return fail("error while starting vesk chat: " + app.error());
  if (!*app) return 0;  // another instance took our link
  return (*app)->run(on_run_event);
}
