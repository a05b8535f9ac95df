#include "shell/x_connection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// After gtest: Xlib's macros (None, Bool) clash with it.
#include <X11/Xlib.h>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// An X server of the test's own, which the test can take away.
class OwnServer {
 public:
  OwnServer() {
    // Xvfb now and then fails to compile its keymap when many start at once; a new try succeeds.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      end();
      start();
    }
  }
  ~OwnServer() { end(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  const std::string& display() const { return display_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb",     "-displayfd", fd,  "-nolisten", "tcp",
                                     "-noreset", "-screen",    "0", "320x240x24"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The pipe ends with the display number, or empty when Xvfb gives up.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  pid_t pid_ = -1;
  std::string display_;
};

TEST(XConnection, TheServerGoingAwayDoesNotEndTheProgram) {
  OwnServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  vesk::shell::XConnection x;
  ASSERT_TRUE(x);
  EXPECT_FALSE(x.lost());
  server.end();
  // Xlib's default would end the test process right here.
  XSync(x.get(), False);
  EXPECT_TRUE(x.lost());
  EXPECT_FALSE(x);
  XSync(x.get(), False);  // further calls on the lost connection do nothing
}

TEST(XConnection, ACallOnAWindowThatHasGoneDoesNotEndTheProgram) {
  OwnServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  vesk::shell::XConnection x;
  ASSERT_TRUE(x);
  const Window gone = XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(x.get(), gone);
  // Xlib's default handler would end the test process at this error.
  XResizeWindow(x.get(), gone, 20, 20);
  XSync(x.get(), False);
  EXPECT_TRUE(x);
}

}  // namespace
