// One running program per user: the first launch listens on a Unix socket in the user's runtime
// (or cache) folder; a later launch hands its arguments over and exits. Link target `vesk_shell_services`;
// include as "shell/single_instance.hpp". Arguments are never logged: they carry room codes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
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

// The private folder for the socket: "$XDG_RUNTIME_DIR/<name>", or without a runtime folder
// "<cache>/<name>" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), created with mode
// 0700 and refused when it is not ours or not private.
Result<std::filesystem::path> instance_folder(const std::string& name);

class SingleInstance {
 public:
  enum class Role {
    first,        // we listen now; later launches reach the callback
    handed_over,  // another process runs and has our arguments: exit at once
  };

  // How long a later launch waits for a running program that no longer listens (one that is ending,
  // finishing a recording, say) to let go.
  static constexpr std::chrono::milliseconds kEndingWait{60'000};

  // `name` picks the socket folder (see instance_folder).
  SingleInstance(boost::asio::io_context& io, std::string name, SecondInstanceFn on_second_instance,
                 std::chrono::milliseconds ending_wait = kEndingWait);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance, listening, or hands `args` (program path first) and the working
  // directory to the running one, waiting for its answer however long its start takes. A running
  // program that is ending is waited for: it lets go, and we are the first. Call once, before
  // io.run(). Fails when neither happens, or when we cannot listen.
  // As the first, no launch is answered before take_launches(): until then later launches wait, so
  // that one whose program fails to start is not told it was taken, and opens its link itself.
  Result<Role> start(const std::vector<std::string>& args);

  // Answers later launches from now on (after start() made us the first). Call once the program can
  // keep what they bring.
  void take_launches();

  // Stops taking launches: the socket goes and launches read but not answered are dropped, so later
  // launches wait for the lock instead. The lock itself stays until this object goes, when the
  // program has finished ending. Call when the event loop has ended.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::shell
