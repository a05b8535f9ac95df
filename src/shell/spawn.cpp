#include "shell/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shell/unique_fd.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vesk::shell {

namespace {

// Owns posix_spawn's attribute records for one spawn.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool quiet) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    // The host's own pipes and sockets stay with the host.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // A fresh signal mask and default handlers, whatever the host's threads block.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  Result<pid_t> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return err(os_error(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));  // NOLINT: exec's signature
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ);
    if (rc != 0) return err(os_error(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

// The exit code a wait status stands for: a program ended by a signal counts as 128 and the signal.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// argv[0] as a path to execute: itself when it names a folder, else the first hit on PATH.
Result<std::string> program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read-only use
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t colon = dirs.find(':', at);
    const std::size_t end = colon == std::string::npos ? dirs.size() : colon;
    std::string candidate = end > at ? dirs.substr(at, end - at) : ".";
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return err(os_error(ENOENT));
}

// Closes every descriptor from 3 up but `keep` (3 or more), in a child after fork.
void close_all_but(int keep) {
  const auto k = static_cast<unsigned>(keep);
  if ((k == 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0U, 0) == 0) return;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Reads one int from `fd`, waiting for it at most until `deadline`: none at the deadline or when the
// writer went without writing.
std::optional<int> read_int_until(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    int value = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof value)) return std::nullopt;
    return value;
  }
}

}  // namespace

Result<std::optional<int>> spawn_detached(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds wait) {
  // The program runs in a session of its own under a waiter that only learns how it ended, while we
  // listen; the waiter leaves our process tree at once, so that the program's sound and windows count
  // as another program's (as they would for any program the user starts), and nobody here has to
  // reap it.
  if (argv.empty()) return err(os_error(EINVAL));
  // All that the children use is made before forking: after fork only async-signal-safe calls.
  auto program = program_path(argv[0]);
  if (!program) return err(program.error());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));  // NOLINT: exec's signature
  args.push_back(nullptr);
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (devnull.get() < 0) return err(os_error(errno));
  // `report` carries a failure to start the program (exec closes it when it succeeds), `ended` the
  // program's wait status from the waiter.
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return err(os_error(errno));
  UniqueFd report(report_fds[0]);
  UniqueFd report_end(report_fds[1]);
  int ended_fds[2];
  if (::pipe2(ended_fds, O_CLOEXEC) != 0) return err(os_error(errno));
  UniqueFd ended(ended_fds[0]);
  UniqueFd ended_end(ended_fds[1]);
  const int tell = report_end.get();
  const int told = ended_end.get();
  const auto fail = [tell](int e) { (void)!::write(tell, &e, sizeof e); };

  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // A fresh signal mask and default handlers, whatever the host's threads block.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    const pid_t waiter = ::fork();
    if (waiter != 0) {
      if (waiter < 0) fail(errno);
      ::_exit(0);
    }
    const pid_t opened = ::fork();
    if (opened < 0) {
      fail(errno);
      ::_exit(0);
    }
    if (opened > 0) {
      // The waiter holds nothing of the host's but the pipe it tells on.
      for (int fd = 0; fd < 3; ++fd) ::dup2(devnull.get(), fd);
      close_all_but(told);
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ign, nullptr);  // nobody may listen any more
      // It waits only while the host listens: a program that outlasts the host's wait (a browser, a
      // player) is left to init then, not watched for hours by a copy of the host that outlives it.
      const auto exited = static_cast<int>(::syscall(SYS_pidfd_open, opened, 0));
      if (exited >= 0) {
        pollfd watch[2] = {{exited, POLLIN, 0}, {told, 0, 0}};  // the reader's close shows as POLLERR
        while (::poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        if ((watch[0].revents & POLLIN) == 0) ::_exit(0);
      }
      int status = 0;
      while (::waitpid(opened, &status, 0) < 0 && errno == EINTR) {
      }
      (void)!::write(told, &status, sizeof status);
      ::_exit(0);
    }
    ::dup2(devnull.get(), 0);
    // The host's own pipes and sockets stay with the host.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != tell) ::close(fd);
      }
    }
    ::execv(program->c_str(), args.data());
    fail(errno);
    ::_exit(127);
  }
  const int forked = child < 0 ? errno : 0;
  report_end.reset();
  ended_end.reset();
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  int failure = forked;
  if (failure == 0) {
    ssize_t n = 0;
    while ((n = ::read(report.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof failure)) failure = 0;
  }
  if (failure != 0) return err(os_error(failure));
  const auto status = read_int_until(ended.get(), std::chrono::steady_clock::now() + wait);
  if (!status) return std::optional<int>();
  return std::optional<int>(exit_code(*status));
}

Result<int> run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  SpawnSetup setup(true);
  auto pid = setup.spawn(argv);
  if (!pid) return err(pid.error());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if (done < 0 && errno != EINTR) return err(os_error(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(*pid, SIGKILL);
      while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
      }
      return err(os_error(ETIMEDOUT));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code(status);
}

}  // namespace vesk::shell
