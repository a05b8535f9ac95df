#include "main/commands.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "shell/args.hpp"

#if VESK_HAVE_LINKS
#include "main/links.hpp"
#endif
#if VESK_HAVE_FILES
#include "files/media.hpp"
#endif
#if VESK_HAVE_RECORDER
#include "recorder/commands.hpp"
#endif

namespace vesk::host {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using shell::Invoke;

[[maybe_unused]] constexpr std::string_view kNoRecorder = "The recorder is not part of this build.";
[[maybe_unused]] constexpr std::string_view kNoFiles = "The media library is not part of this build.";

void answer(Invoke& call, const Result<ordered_json>& r) {
  if (r) {
    call.responder.resolve(*r);
  } else {
    call.responder.reject(r.error());
  }
}

void answer(Invoke& call, const Result<void>& r) {
  if (r) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(r.error());
  }
}

// Runs `fn(call)` as a task of the run time; the call moves into it.
template <typename Fn>
void as_task(Invoke& call, Fn fn) {
  auto moved = std::make_shared<Invoke>(std::move(call));
  moved->app->spawn([moved, fn = std::move(fn)]() mutable { fn(*moved); });
}

// Reads `kind` then `name` and runs `op` with them (the media commands that take both).
template <typename Op>
void kind_and_name(Invoke& call, Op op) {
  auto kind = shell::read_string(call.cmd, call.body, "kind");
  if (!kind) return call.responder.reject(kind.error());
  auto name = shell::read_string(call.cmd, call.body, "name");
  if (!name) return call.responder.reject(name.error());
  answer(call, op(*kind, *name));
}

void rec_supported_cmd(Invoke& call) {
#if VESK_HAVE_RECORDER
  call.responder.resolve(recorder::rec_supported());
#else
  call.responder.resolve(false);
#endif
}

void rec_sources_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
#if VESK_HAVE_RECORDER
    answer(c, c.app->blocking([] { return recorder::rec_sources(); }));
#else
    c.responder.reject(std::string(kNoRecorder));
#endif
  });
}

void rec_start_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
    auto value = shell::arg_value(c.cmd, c.body, "args");
    if (!value) return c.responder.reject(shell::invalid_args(c.cmd, "args", value.error()));
#if VESK_HAVE_RECORDER
    auto args = recorder::read_start_args(*value);
    if (!args) return c.responder.reject(shell::invalid_args(c.cmd, "args", args.error()));
    answer(c, recorder::rec_start(c.app->state<recorder::RecState>(), *args));
#else
    c.responder.reject(std::string(kNoRecorder));
#endif
  });
}

void rec_stop_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
#if VESK_HAVE_RECORDER
    auto& state = c.app->state<recorder::RecState>();
    answer(c, c.app->blocking([&state] { return recorder::rec_stop(state); }));
#else
    c.responder.reject("Not recording.");
#endif
  });
}

void rec_status_cmd(Invoke& call) {
#if VESK_HAVE_RECORDER
  call.responder.resolve(recorder::rec_status(call.app->state<recorder::RecState>()));
#else
  call.responder.resolve(nullptr);
#endif
}

void rec_set_mic_cmd(Invoke& call) {
  auto on = shell::read_bool(call.cmd, call.body, "on");
  if (!on) return call.responder.reject(on.error());
#if VESK_HAVE_RECORDER
  recorder::rec_set_mic(call.app->state<recorder::RecState>(), *on);
#endif
  call.responder.resolve(nullptr);
}

void media_write_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
#if VESK_HAVE_FILES
    std::optional<std::vector<std::uint8_t>> raw;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&c.body)) raw = std::move(*bytes);
    auto path = files::media_write(c.headers, raw);
    if (path) {
      c.responder.resolve(*path);
    } else {
      c.responder.reject(path.error());
    }
#else
    c.responder.reject(std::string(kNoFiles));
#endif
  });
}

void media_list_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
#if VESK_HAVE_FILES
    answer(c, files::media_list());
#else
    c.responder.resolve(ordered_json::array());
#endif
  });
}

[[maybe_unused]] Result<void> no_files(const std::string& /*unused*/, const std::string& /*unused*/ = {}) {
  return err(std::string(kNoFiles));
}

void media_open_cmd(Invoke& call) {
#if VESK_HAVE_FILES
  kind_and_name(call, files::media_open);
#else
  kind_and_name(call, [](const std::string& k, const std::string& n) { return no_files(k, n); });
#endif
}

void media_reveal_cmd(Invoke& call) {
#if VESK_HAVE_FILES
  kind_and_name(call, files::media_reveal);
#else
  kind_and_name(call, [](const std::string& k, const std::string& n) { return no_files(k, n); });
#endif
}

void media_delete_cmd(Invoke& call) {
#if VESK_HAVE_FILES
  kind_and_name(call, files::media_delete);
#else
  kind_and_name(call, [](const std::string& k, const std::string& n) { return no_files(k, n); });
#endif
}

void media_folder_cmd(Invoke& call) {
  auto kind = shell::read_string(call.cmd, call.body, "kind");
  if (!kind) return call.responder.reject(kind.error());
#if VESK_HAVE_FILES
  answer(call, files::media_folder(*kind));
#else
  answer(call, no_files(*kind));
#endif
}

void take_links_cmd(Invoke& call) {
  ordered_json out = ordered_json::array();
#if VESK_HAVE_LINKS
  for (std::string& link : links::take_links(call.app->state<links::Pending>()))
    out.push_back(std::move(link));
#endif
  call.responder.resolve(out);
}

struct Command {
  std::string_view name;
  void (*run)(Invoke&);
};

constexpr Command kCommands[] = {
    {"rec_supported", rec_supported_cmd}, {"rec_sources", rec_sources_cmd},
    {"rec_start", rec_start_cmd},         {"rec_stop", rec_stop_cmd},
    {"rec_status", rec_status_cmd},       {"rec_set_mic", rec_set_mic_cmd},
    {"media_write", media_write_cmd},     {"media_list", media_list_cmd},
    {"media_open", media_open_cmd},       {"media_reveal", media_reveal_cmd},
    {"media_delete", media_delete_cmd},   {"media_folder", media_folder_cmd},
    {"take_links", take_links_cmd},
};

}  // namespace

bool command_handler(Invoke& call) {
  // Names match exactly, byte for byte.
  for (const Command& c : kCommands) {
    if (c.name == call.cmd) {
      c.run(call);
      return true;
    }
  }
  return false;
}

}  // namespace vesk::host
