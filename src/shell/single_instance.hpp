// One running program per user: the first launch listens on a Unix socket in the user's runtime
// folder; a later launch hands its arguments over and exits. Link target `vesk_shell_services`;
// include as "shell/single_instance.hpp". Arguments are never logged: they carry room codes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vesk::shell {

// Called on the io_context's thread with a later launch's argument list (its program path first)
// and its working directory.
using SecondInstanceFn = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The private folder for the socket: "$XDG_RUNTIME_DIR/<name>" (or "/tmp/<name>-<uid>" without a
// runtime folder), created with mode 0700 and refused when it is not ours or not private.
Result<std::filesystem::path> instance_folder(const std::string& name);

class SingleInstance {
 public:
  enum class Role {
    first,        // we listen now; later launches reach the callback
    handed_over,  // another process runs and has our arguments: exit at once
  };

  // `name` picks the socket folder (see instance_folder).
  SingleInstance(boost::asio::io_context& io, std::string name, SecondInstanceFn on_second_instance);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance, or hands `args` (program path first) and the working directory to
  // the running one. Call once, before io.run(). Fails when neither is possible.
  Result<Role> start(const std::vector<std::string>& args);

  // Stops listening and removes the socket (also done by the destructor).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::shell
