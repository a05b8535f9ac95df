// vesk-chat: the recorder self-test, or the desktop program in its one window.
#include <cstdio>
#include <string>
#include <vector>

#include "main/commands.hpp"
#include "main/intake.hpp"
#include "main/links.hpp"
#include "main/self_test.hpp"
#include "main/startup.hpp"
#include "recorder/commands.hpp"
#include "shell/app.hpp"

namespace {

using namespace vesk;

constexpr int kStartFailure = 101;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kStartFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (host::is_self_test(argc, argv)) {
    return self_test_recorder(argv[2], argv[3]);
  }
  const std::vector<std::string> args(argv, argv + argc);

  shell::Builder builder;
  // Single instance first: a later launch hands its link over and ends before any window opens.
  builder.service(host::single_instance_service(args));
  builder.permission_handler(host::local_origin_gate);
  builder.manage<links::Pending>();
  builder.manage<recorder::RecState>();
  builder.setup([args](shell::App& app) { return host::on_setup(app, args); });
  builder.invoke_handler(host::command_handler);
  builder.launch_options(shell::default_launch_options());

  auto context = host::build_context_on_big_stack();
  if (!context) return fail(context.error());
  if (!*context) return fail("creating the application configuration failed");

  auto app = builder.build(std::move(**context));
  if (!app) return fail("error while starting vesk chat: " + app.error());
  if (!*app) return 0;  // another instance took our link
  return (*app)->run(host::on_run_event);
}
