#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "waiting_launches.hpp"

namespace fs = std::filesystem;
using vesk::shell::SingleInstance;
using vesk::test::a_launch_waits;

namespace {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// A runtime folder of our own, and a "running program": an instance listening on a thread.
class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-si-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    stop_running();
    std::error_code ec;
    fs::remove_all(runtime_, ec);
  }

  // The running program; `take` false holds it in its start, not yet answering launches.
  void start_running(bool take = true) {
    io_ = std::make_unique<boost::asio::io_context>();
    running_ = std::make_unique<SingleInstance>(*io_, "vesk-test",
                                                [this](std::vector<std::string> args, std::string cwd) {
                                                  std::lock_guard lock(mutex_);
                                                  launches_.push_back({std::move(args), std::move(cwd)});
                                                  if (waiting_) {
                                                    waiting_->set_value();
                                                    waiting_.reset();
                                                  }
                                                });
    auto role = running_->start({"/usr/bin/vesk-chat"});
    ASSERT_TRUE(role) << role.error();
    ASSERT_EQ(*role, SingleInstance::Role::first);
    if (take) running_->take_launches();
    thread_ = std::thread([this] {
      auto work = boost::asio::make_work_guard(*io_);
      io_->run();
    });
  }

  void stop_running() {
    if (thread_.joinable()) {
      io_->stop();
      thread_.join();
    }
    running_.reset();
    io_.reset();
  }

  // A later launch, as a fresh service of its own.
  static SingleInstance::Role launch(const std::vector<std::string>& args,
                                     std::chrono::milliseconds ending_wait = SingleInstance::kEndingWait) {
    boost::asio::io_context io;
    SingleInstance later(
        io, "vesk-test", [](std::vector<std::string>, std::string) { ADD_FAILURE(); }, ending_wait);
    auto role = later.start(args);
    EXPECT_TRUE(role) << role.error();
    return role ? *role : SingleInstance::Role::first;
  }

  // Ready once the running program has delivered its next launch: it answers the launch before it
  // delivers it on its loop, so a launch that has returned may not have arrived yet.
  std::future<void> next_arrival() {
    std::lock_guard lock(mutex_);
    waiting_.emplace();
    return waiting_->get_future();
  }

  // Hand-over, then wait until the running program has delivered it.
  Launch launch_and_wait(const std::vector<std::string>& args) {
    auto arrived = next_arrival();
    EXPECT_EQ(launch(args), SingleInstance::Role::handed_over);
    EXPECT_EQ(arrived.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex_);
    return launches_.empty() ? Launch{} : launches_.back();
  }

  // Runs `fn` on the running program's loop and waits until it has run.
  void on_loop(const std::function<void()>& fn) {
    std::promise<void> done;
    boost::asio::post(*io_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::size_t launch_count() {
    std::lock_guard lock(mutex_);
    return launches_.size();
  }

  fs::path folder() const { return runtime_ / "vesk-test"; }

  fs::path runtime_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<SingleInstance> running_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Launch> launches_;
  std::optional<std::promise<void>> waiting_;
};

int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(Instance, LaterLaunchHandsOverItsArguments) {
  start_running();
  // A client that connects and says nothing must not hold up the next launch.
  int silent = connect_to(folder() / "instance.sock");
  ASSERT_GE(silent, 0);

  auto got = launch_and_wait({"/usr/bin/vesk-chat", "vesk-chat://join?s=http%3A%2F%2F127.0.0.1#a b\nc"});
  EXPECT_EQ(got.args, (std::vector<std::string>{"/usr/bin/vesk-chat",
                                                "vesk-chat://join?s=http%3A%2F%2F127.0.0.1#a b\nc"}));
  EXPECT_EQ(got.cwd, fs::current_path().string());

  got = launch_and_wait({"/usr/bin/vesk-chat"});
  EXPECT_EQ(got.args, std::vector<std::string>{"/usr/bin/vesk-chat"});
  got = launch_and_wait({"/usr/bin/vesk-chat", "", "second"});
  EXPECT_EQ(got.args, (std::vector<std::string>{"/usr/bin/vesk-chat", "", "second"}));
  ::close(silent);
}

// However long the running program takes to start, a launch meanwhile waits for it, longer than it
// would for one that is ending, and is taken once the program runs.
TEST_F(Instance, ALaunchWaitsForAStartHoweverLongItTakes) {
  start_running(false);
  auto arrived = next_arrival();
  const auto ending_wait = std::chrono::milliseconds(200);
  auto later = std::async(std::launch::async, [ending_wait] {
    return launch({"/usr/bin/vesk-chat", "vesk-chat://join#slow"}, ending_wait);
  });
  ASSERT_TRUE(a_launch_waits(folder() / "instance.sock", [&] {
    return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  std::this_thread::sleep_for(5 * ending_wait);  // a start that takes long
  on_loop([this] { running_->take_launches(); });
  EXPECT_EQ(later.get(), SingleInstance::Role::handed_over);
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::lock_guard lock(mutex_);
  ASSERT_EQ(launches_.size(), 1U);
  EXPECT_EQ(launches_.back().args.back(), "vesk-chat://join#slow");
}

// A window thread held up for a while answers a launch late: the launch waits for that answer
// instead of trying again, so its link opens once.
TEST_F(Instance, ALaunchAnsweredLateIsTakenOnce) {
  start_running();
  auto arrived = next_arrival();
  std::promise<void> go;
  boost::asio::post(*io_, [held = go.get_future().share()] { held.wait(); });
  auto later = std::async(std::launch::async, [] {
    return launch({"/usr/bin/vesk-chat", "vesk-chat://join#once"});
  });
  const bool waits = a_launch_waits(folder() / "instance.sock");
  // Held up past the five seconds that a launch once waited for its answer.
  if (waits) std::this_thread::sleep_for(std::chrono::seconds(6));
  go.set_value();
  ASSERT_TRUE(waits);
  EXPECT_EQ(later.get(), SingleInstance::Role::handed_over);
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  on_loop([] {});  // a second hand-over of the same launch would have come by now
  EXPECT_EQ(launch_count(), 1U);
}

// The program's start fails after it took the lock: a launch that waited meanwhile was told nothing,
// and is the program itself.
TEST_F(Instance, ALaunchWhileTheStartFailsBecomesTheFirst) {
  start_running(false);
  auto later = std::async(std::launch::async, [] { return launch({"/usr/bin/vesk-chat", "x"}); });
  ASSERT_TRUE(a_launch_waits(folder() / "instance.sock"));
  stop_running();
  EXPECT_EQ(later.get(), SingleInstance::Role::first);
  EXPECT_EQ(launch_count(), 0U);
}

TEST_F(Instance, NextStartAfterTheFirstEndsIsFirstAgain) {
  start_running();
  stop_running();
  EXPECT_FALSE(fs::exists(folder() / "instance.sock"));
  start_running();
  EXPECT_EQ(launch_and_wait({"/usr/bin/vesk-chat", "x"}).args.back(), "x");
}

// The running program's loop has ended but it is still finishing (a recording, say): a launch then,
// whether it reached the program before it stopped listening or after, is neither lost nor refused.
// It waits, and is the first once the program has gone.
TEST_F(Instance, ALaunchWhileTheFirstEndsWaitsAndBecomesTheFirst) {
  start_running();
  io_->stop();  // the loop has ended
  thread_.join();
  std::promise<vesk::Result<SingleInstance::Role>> result;
  std::thread later([&result] {
    boost::asio::io_context io;
    SingleInstance instance(io, "vesk-test", [](std::vector<std::string>, std::string) { ADD_FAILURE(); });
    result.set_value(instance.start({"/usr/bin/vesk-chat", "vesk-chat://join#late"}));
  });
  running_->stop();
  EXPECT_FALSE(fs::exists(folder() / "instance.sock"));
  running_.reset();  // the program has finished ending
  later.join();
  auto role = result.get_future().get();
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::first);
  EXPECT_EQ(launch_count(), 0U);
}

TEST_F(Instance, StaleSocketOfACrashedRunIsReplaced) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (folder() / "instance.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // gone without cleaning up
  }
  start_running();
  EXPECT_EQ(launch_and_wait({"/usr/bin/vesk-chat", "y"}).args.back(), "y");
}

TEST_F(Instance, FolderIsPrivateAndOurOwn) {
  auto made = vesk::shell::instance_folder("vesk-test");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder());
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  ::chmod(folder().c_str(), 0755);
  ASSERT_TRUE(vesk::shell::instance_folder("vesk-test"));
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // A link planted in its place is refused, not followed.
  fs::create_directories(runtime_ / "elsewhere");
  fs::create_directory_symlink(runtime_ / "elsewhere", runtime_ / "vesk-planted");
  EXPECT_FALSE(vesk::shell::instance_folder("vesk-planted"));
}

// Sets an environment variable (or clears it, for null) until it goes, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Without a runtime folder the socket lives in the user's cache folder, made private when missing: in
// a shared folder such as /tmp another user could take the name first and so stop every start.
TEST_F(Instance, WithoutARuntimeFolderTheCacheFolderHoldsIt) {
  const std::string name = "vesk-test-" + std::to_string(::getpid());
  const fs::path shared = fs::path("/tmp") / (name + "-" + std::to_string(::geteuid()));
  std::ofstream(shared) << "made by someone else";
  const ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv home("HOME", (runtime_ / "home").c_str());
  std::optional<ScopedEnv> cache;
  cache.emplace("XDG_CACHE_HOME", nullptr);
  auto made = vesk::shell::instance_folder(name);
  fs::remove(shared);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, runtime_ / "home" / ".cache" / name);
  for (const fs::path& p : {runtime_ / "home" / ".cache", *made}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700U) << p;
  }

  // Where the cache folder is named, it is that one; a later launch finds the running program there.
  cache.emplace("XDG_CACHE_HOME", (runtime_ / "cache").c_str());
  made = vesk::shell::instance_folder(name);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, runtime_ / "cache" / name);
  start_running();
  EXPECT_TRUE(fs::exists(runtime_ / "cache" / "vesk-test" / "instance.sock"));
  EXPECT_EQ(launch_and_wait({"/usr/bin/vesk-chat", "x"}).args.back(), "x");
  stop_running();
}

TEST_F(Instance, SocketPathTooLongFailsCleanly) {
  auto deep = runtime_ / std::string(100, 'd');
  fs::create_directories(deep);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  boost::asio::io_context io;
  SingleInstance instance(io, "vesk-test", [](std::vector<std::string>, std::string) {});
  auto role = instance.start({"/usr/bin/vesk-chat"});
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(), "File name too long (os error 36)");
}

TEST_F(Instance, OtherUsersAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start_running();
  // Open the way for the other user, so that only the credential check stands.
  ::chmod(folder().c_str(), 0711);
  ::chmod((folder() / "instance.sock").c_str(), 0777);
  ::chmod(runtime_.c_str(), 0711);

  const fs::path socket_path = folder() / "instance.sock";  // no allocation after the fork
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The host may drop us before we write: that is a refusal too, not a reason to die of SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int fd = connect_to(socket_path);
    if (fd < 0) ::_exit(4);
    static const char msg[] = "vesk-instance-1\0/\0/usr/bin/vesk-chat\0vesk-chat://join#evil\0";
    if (::write(fd, msg, sizeof msg - 1) < 0) ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 5);
    ::shutdown(fd, SHUT_WR);
    char ack[2];
    ::_exit(::read(fd, ack, 2) <= 0 ? 0 : 6);  // closed (or reset) without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(launch_count(), 0U);
  // Our own user is still heard.
  EXPECT_EQ(launch_and_wait({"/usr/bin/vesk-chat", "ok"}).args.back(), "ok");
}

}  // namespace
