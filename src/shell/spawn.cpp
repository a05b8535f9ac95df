#include "shell/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  // The program runs as a grandchild in a session of its own: it is re-parented away from our
  // process tree at once, so that its sound and its windows count as another program's (as they
  // would for any program the user starts), and nobody here has to wait for it.
  if (argv.empty()) return err(os_error(EINVAL));
  // All that the children use is made before forking: after fork only async-signal-safe calls.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string found;
    for (std::size_t at = 0; found.empty() && at <= dirs.size();) {
      const std::size_t colon = dirs.find(':', at);
      const std::size_t end = colon == std::string::npos ? dirs.size() : colon;
      const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
      std::string candidate = dir;
      candidate += '/';
      candidate += program;
      if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
      at = end + 1;
    }
    if (found.empty()) return err(os_error(ENOENT));
    program = found;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));  // NOLINT: exec's signature
  args.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return err(os_error(errno));
  int report[2];  // the grandchild's exec failure, if any; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(devnull);
    return err(os_error(e));
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    // A fresh signal mask and default handlers, whatever the host's threads block.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::dup2(devnull, 0);
    // The host's own pipes and sockets stay with the host.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1]) ::close(fd);
      }
    }
    ::execv(program.c_str(), args.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  const int forked = child < 0 ? errno : 0;
  ::close(report[1]);
  ::close(devnull);
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  int failure = forked;
  if (failure == 0) {
    ssize_t n = 0;
    while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof failure)) failure = 0;
  }
  ::close(report[0]);
  if (failure != 0) return err(os_error(failure));
  return {};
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
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace vesk::shell
