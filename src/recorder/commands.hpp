// The recorder's host commands. The host owns one RecState and calls these from its command table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace vesk::recorder {

struct Recording;

// The one running recording, or none. A start in progress is marked so that the window thread's
// commands never wait on the slow set-up.
class RecState {
 public:
  RecState();
  ~RecState();
  RecState(const RecState&) = delete;
  RecState& operator=(const RecState&) = delete;

  std::mutex mutex;
  std::condition_variable idle;  // signalled when a start ends
  bool starting = false;
  bool closed = false;  // the exit hook has run: nothing may start any more
  std::unique_ptr<Recording> active;
};

struct StartArgs {
  std::string id;
  std::uint32_t fps = 30;
  bool system_audio = false;
  bool mic = false;
};

// Whether this system can record natively (a display is reachable).
bool rec_supported();
// The screens, then the windows, with thumbnails. Blocking.
Result<nlohmann::ordered_json> rec_sources();
// Reads the `args` value of rec_start; the error is the inner reason.
Result<StartArgs> read_start_args(const nlohmann::json& value);
// {"name": file name}, or an error text.
Result<nlohmann::ordered_json> rec_start(RecState& state, const StartArgs& args);
// null, or {"name","secs","ended","error","system_sound"}.
nlohmann::ordered_json rec_status(RecState& state);
void rec_set_mic(RecState& state, bool on);
// Stops and finishes the file: {"name","path","secs","size"}. Blocking.
Result<nlohmann::ordered_json> rec_stop(RecState& state);
// Finishes a running recording when the program ends, and refuses every later start (one still
// queued would otherwise outlive the hook and never be finished); reports nothing.
void finish_at_exit(RecState& state);

}  // namespace vesk::recorder
