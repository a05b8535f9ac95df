// The desktop program over the stand-in chromium (fake_chromium.cpp), in user folders of its own:
// what the tests of its start and its end share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "main/commands.hpp"
#include "main/links.hpp"
#include "main/startup.hpp"
#include "recorder/commands.hpp"

namespace vesk::test {

inline constexpr auto kLimit = std::chrono::seconds(20);

// Polls `done` on the window thread and asks the program to end once it holds, or at the limit.
struct Poll {
  Poll(shell::App& app, std::function<bool()> done)
      : app(app),
        timer(app.io()),
        done(std::move(done)),
        deadline(std::chrono::steady_clock::now() + kLimit) {}
  shell::App& app;
  boost::asio::steady_timer timer;
  std::function<bool()> done;
  std::chrono::steady_clock::time_point deadline;
  bool held = false;
};

inline void poll(const std::shared_ptr<Poll>& p) {
  if (p->done()) p->held = true;
  if (p->held || std::chrono::steady_clock::now() > p->deadline) return p->app.exit();
  p->timer.expires_after(std::chrono::milliseconds(20));
  p->timer.async_wait([p](const boost::system::error_code& ec) {
    if (!ec) poll(p);
  });
}

inline std::shared_ptr<Poll> end_when(shell::App& app, std::function<bool()> done) {
  auto p = std::make_shared<Poll>(app, std::move(done));
  poll(p);
  return p;
}

class FakeApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* scratch = std::getenv("VESK_SCRATCH");
    std::string tmpl =
        (std::filesystem::path(scratch != nullptr ? scratch : "/tmp") / "fake-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const auto& [var, dir] :
         {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
      std::filesystem::create_directories(root_ / dir);
      std::filesystem::permissions(root_ / dir, std::filesystem::perms::owner_all);
      ::setenv(var, (root_ / dir).c_str(), 1);
    }
    ::setenv("VESK_FAKE_LOG", (root_ / "commands.log").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VESK_FAKE_HOLD");
    std::filesystem::remove_all(root_);
  }

  // The build's own answer: the app, none when another instance took over, or the error.
  Result<std::unique_ptr<shell::App>> try_build(shell::Builder& b) {
    b.manage<links::Pending>();
    b.manage<recorder::RecState>();
    b.invoke_handler(host::command_handler);
    shell::LaunchOptions options;
    options.chromium = FAKE_CHROMIUM;
    options.profile = root_ / "profile";
    b.launch_options(options);
    return b.build(host::builtin_context());
  }

  std::unique_ptr<shell::App> build(shell::Builder& b) {
    auto app = try_build(b);
    if (!app) ADD_FAILURE() << app.error();
    return app ? std::move(*app) : nullptr;
  }

  // Every command the stand-in got, one a line.
  std::string commands() const {
    std::ifstream in(root_ / "commands.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void run(shell::App& app, const std::function<void()>& after_exit_hook = {}) {
    app.run([&](shell::App& a, shell::RunEvent e) {
      host::on_run_event(a, e);
      if (e == shell::RunEvent::exit && after_exit_hook) after_exit_hook();
    });
  }

  std::filesystem::path root_;
};

}  // namespace vesk::test
