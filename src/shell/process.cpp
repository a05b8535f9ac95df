/*
 * Starts a child with a pipe in each direction and reaps children. spawn_with_pipe moves all four
 * pipe ends high. posix_spawn then places the child's ends on 3 and 4, and its standard streams on
 * /dev/null and the output file. The parent keeps its two ends in PipedChild.
 */
#include "shell/process.hpp"
#include "shell/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vesk::shell {

namespace {

// Descriptors above the standard and pipe numbers, closed on exec unless dup2'ed.
int high_cloexec(int fd) {
  // With every end at 10 or above, no dup2 onto 3 or 4 can overwrite an end before it is copied.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
};

}  // namespace

Result<PipedChild> spawn_with_pipe(const std::vector<std::string>& argv, const std::string& output_path) {
  if (argv.empty()) return err("no program given");
  // A missing or non-executable program fails before any pipe is made.
  if (access(argv[0].c_str(), X_OK) != 0) return err("cannot run " + argv[0] + ": " + os_error(errno));
  int down[2];
  int up[2];
  if (pipe(down) != 0) return err("pipe: " + os_error(errno));
  if (pipe(up) != 0) {
    const int code = errno;
    close(down[0]);
    close(down[1]);
    return err("pipe: " + os_error(code));
  }
  const int child_in = high_cloexec(down[0]);
  const int parent_out = high_cloexec(down[1]);
  const int parent_in = high_cloexec(up[0]);
  const int child_out = high_cloexec(up[1]);

  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Order matters: stderr copies fd 1 only after fd 1 is opened on the output file.
  posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
  posix_spawn_file_actions_adddup2(fa.get(), child_in, 3);
  posix_spawn_file_actions_adddup2(fa.get(), child_out, 4);
  pid_t pid = -1;
  auto args = c_argv(argv);
  // posix_spawn does not search PATH, so argv[0] must name the program by path.
  const int rc = posix_spawn(&pid, argv[0].c_str(), fa.get(), nullptr, args.data(), environ);
  // The parent drops its copies of the child's ends, so each side sees end-of-file once the other
  // closes.
  close(child_in);
  close(child_out);
  if (rc != 0) {
    close(parent_in);
    close(parent_out);
    return err("cannot run " + argv[0] + ": " + os_error(rc));
  }
  return PipedChild{pid, parent_out, parent_in};
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1, like a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vesk::shell
