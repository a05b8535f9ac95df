#include "main/commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/media.hpp"
#include "main/links.hpp"
#include "recorder/commands.hpp"
#include "shell/args.hpp"

namespace vesk::host {

namespace {

using nlohmann::ordered_json;
using shell::Invoke;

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
  moved->app->spawn([moved, fn = std::move(fn)]() mutable {
    try {
      fn(*moved);
    } catch (...) {
      moved->responder.reject(failed_task_text(moved->cmd, std::current_exception()));
    }
  });
}

// Work that waits on something slow (the display, the encoder, another program) runs on the
// blocking pool and answers the call when it is done; no thread of ours waits for it.
template <typename Work>
void on_blocking_pool(Invoke& call, Work work) {
  shell::App* app = call.app;
  std::string cmd = call.cmd;
  app->blocking([work = std::move(work), cmd = std::move(cmd)]() mutable { return guarded(cmd, work); },
                [call = std::move(call)](const auto& result) mutable { answer(call, result); });
}

struct KindAndName {
  std::string kind;
  std::string name;
};

// Reads `kind`, then `name`; at the first failure the call is answered with the reader's text.
std::optional<KindAndName> read_kind_and_name(Invoke& call) {
  auto kind = shell::read_string(call.cmd, call.body, "kind");
  if (!kind) {
    call.responder.reject(kind.error());
    return std::nullopt;
  }
  auto name = shell::read_string(call.cmd, call.body, "name");
  if (!name) {
    call.responder.reject(name.error());
    return std::nullopt;
  }
  return KindAndName{std::move(*kind), std::move(*name)};
}

// Opens a display to find out, so it stays off the window thread.
void rec_supported_cmd(Invoke& call) {
  on_blocking_pool(call, [] { return Result<ordered_json>(recorder::rec_supported()); });
}

void rec_sources_cmd(Invoke& call) {
  on_blocking_pool(call, [] { return recorder::rec_sources(); });
}

void rec_start_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
    auto value = shell::arg_value(c.cmd, c.body, "args");
    if (!value) return c.responder.reject(shell::invalid_args(c.cmd, "args", value.error()));
    auto args = recorder::read_start_args(*value);
    if (!args) return c.responder.reject(shell::invalid_args(c.cmd, "args", args.error()));
    answer(c, recorder::rec_start(c.app->state<recorder::RecState>(), *args));
  });
}

void rec_stop_cmd(Invoke& call) {
  auto& state = call.app->state<recorder::RecState>();
  on_blocking_pool(call, [&state] { return recorder::rec_stop(state); });
}

void rec_status_cmd(Invoke& call) {
  call.responder.resolve(recorder::rec_status(call.app->state<recorder::RecState>()));
}

void rec_set_mic_cmd(Invoke& call) {
  auto on = shell::read_bool(call.cmd, call.body, "on");
  if (!on) return call.responder.reject(on.error());
  recorder::rec_set_mic(call.app->state<recorder::RecState>(), *on);
  call.responder.resolve(nullptr);
}

void media_write_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) {
    std::optional<std::vector<std::uint8_t>> raw;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&c.body)) raw = std::move(*bytes);
    auto path = files::media_write(c.headers, raw);
    if (path) {
      c.responder.resolve(*path);
    } else {
      c.responder.reject(path.error());
    }
  });
}

void media_list_cmd(Invoke& call) {
  as_task(call, [](Invoke& c) { answer(c, files::media_list()); });
}

// Opening waits a moment to hear whether the opener failed, off the window thread.
void media_open_cmd(Invoke& call) {
  if (auto a = read_kind_and_name(call)) {
    on_blocking_pool(call, [a = std::move(*a)] { return files::media_open(a.kind, a.name); });
  }
}

// Showing a file asks the file manager and waits for its answer.
void media_reveal_cmd(Invoke& call) {
  if (auto a = read_kind_and_name(call)) {
    on_blocking_pool(call, [a = std::move(*a)] { return files::media_reveal(a.kind, a.name); });
  }
}

void media_delete_cmd(Invoke& call) {
  if (auto a = read_kind_and_name(call)) answer(call, files::media_delete(a->kind, a->name));
}

// Likewise for the folder.
void media_folder_cmd(Invoke& call) {
  auto kind = shell::read_string(call.cmd, call.body, "kind");
  if (!kind) return call.responder.reject(kind.error());
  on_blocking_pool(call, [kind = std::move(*kind)] { return files::media_folder(kind); });
}

void take_links_cmd(Invoke& call) {
  ordered_json out = ordered_json::array();
  for (std::string& link : links::take_links(call.app->state<links::Pending>()))
    out.push_back(std::move(link));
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

std::string failed_task_text(std::string_view cmd, const std::exception_ptr& failure) {
  std::string text = "task `" + std::string(cmd) + "` ended abnormally";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a throw of no exception type has no message to add
  }
  return text;
}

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
