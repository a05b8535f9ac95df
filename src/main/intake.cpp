#include "main/intake.hpp"

#include <memory>
#include <utility>

#include "main/links.hpp"
#include "shell/single_instance.hpp"
#include "shell/url_scheme.hpp"

namespace vesk::host {

shell::WebView* main_window(shell::App& app) {
  return app.window("main");
}

void focus_main_window(shell::App& app) {
  if (shell::WebView* w = main_window(app)) w->raise();
}

void accept_link(shell::App& app, const std::string& link) {
  if (!links::queue_link(app.state<links::Pending>(), link)) return;
  focus_main_window(app);
  if (shell::WebView* w = main_window(app)) w->evaluate(std::string(links::kNudgeScript));
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (const auto link = links::link_in_args(args)) accept_link(app, *link);
  // Also without a link, or with one of another scheme: a later launch brings the window forward.
  focus_main_window(app);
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
  // The start-up link is taken in like any other: the window comes forward and the page is told.
  if (auto link = links::link_in_args(args)) accept_link(app, *link);
  return {};
}

shell::Service single_instance_service(std::vector<std::string> args) {
  return {"single-instance", [args = std::move(args)](shell::App& app) -> Result<bool> {
            auto instance = std::make_shared<shell::SingleInstance>(
                app.io(), "vesk-chat", [&app](const std::vector<std::string>& later, const std::string& cwd) {
                  on_second_instance(app, later, cwd);
                });
            auto role = instance->start(args);
            if (!role) return err(role.error());
            if (*role == shell::SingleInstance::Role::handed_over) return false;
            app.keep(instance);
            // Launches are taken once the start-up link is queued (the page opens links in order,
            // the last one wins) and the window is up to keep them; until then they wait.
            app.when_running([instance] { instance->take_launches(); });
            // From the moment the program starts to end, a launch's link would reach no page: the
            // launch waits for the lock instead, and opens its link in the next program.
            app.when_ending([instance] { instance->stop(); });
            return true;
          }};
}

}  // namespace vesk::host
