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

// Xlib hands every error of the process to one handler: each caller still sees those of its own
// requests, by connection and by the request's place, and no other's.
TEST(XErrorTrap, EachCallerSeesTheErrorsOfItsOwnRequests) {
  OwnServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  vesk::shell::XConnection x;
  vesk::shell::XConnection other;
  ASSERT_TRUE(x);
  ASSERT_TRUE(other);
  Display* d = x.get();
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);

  XResizeWindow(d, gone, 20, 20);  // made before the trap: not its error, though answered after it
  {
    vesk::shell::XErrorTrap trap(d);
    XMapWindow(d, DefaultRootWindow(d));
    EXPECT_EQ(trap.take(), 0);
  }
  EXPECT_EQ(vesk::shell::take_x_error(d), BadWindow) << "the connection's own";
  EXPECT_EQ(vesk::shell::take_x_error(d), 0) << "taken once";

  {
    vesk::shell::XErrorTrap outer(d);
    vesk::shell::XErrorTrap elsewhere(other.get());
    XMoveWindow(d, gone, 1, 1);
    {
      vesk::shell::XErrorTrap inner(d);
      XMapWindow(d, DefaultRootWindow(d));
      XSetInputFocus(d, gone, RevertToNone, CurrentTime);
      EXPECT_EQ(inner.take(), BadWindow);
      EXPECT_EQ(inner.take(), 0);
    }
    EXPECT_EQ(outer.take(), BadWindow) << "the request made before the inner trap";
    EXPECT_EQ(elsewhere.take(), 0) << "another connection's errors are not ours";
  }
  EXPECT_EQ(vesk::shell::take_x_error(d), 0);
  // A trap that goes with its requests unanswered still takes their errors with it.
  {
    vesk::shell::XErrorTrap dropped(d);
    XResizeWindow(d, gone, 30, 30);
  }
  EXPECT_EQ(vesk::shell::take_x_error(d), 0);
}

}  // namespace
