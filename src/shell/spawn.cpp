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
  SpawnSetup setup(false);
  auto pid = setup.spawn(argv);
  if (!pid) return err(pid.error());
  try {
    std::thread([p = *pid] {
      int status = 0;
      while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the program still runs, and stays a zombie until we exit.
  }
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
