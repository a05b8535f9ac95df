/*
 * Runs the desktop shell: Builder gathers services, managed state, hooks and handlers, starts each
 * service in order, launches the web view for the "main" window and waits on the event loop until
 * it has started. App then drives one Boost.Asio loop on the window thread: page calls arrive
 * through handle_call, which answers opening a link itself and passes everything else to the
 * command handler through a Responder whose answer is posted back to that loop. Two thread pools
 * are created on first use, for tasks and blocking work. Ending runs the ending hooks once, waits
 * briefly for the browser process, fires the exit event and joins the pools.
 */
#include "shell/app.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "shell/base64.hpp"
#include "shell/opener.hpp"

namespace vesk::shell {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

std::string dump(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in a value is replaced instead of making dump throw, so an answer can always be
  // sent.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held by the responder being overwritten is rejected first, so it is never left
    // without an answer.
    if (send_) send_(false, dump(nlohmann::ordered_json("the call was replaced without an answer")));
    send_ = std::move(other.send_);
    other.send_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (send_) send_(false, dump(nlohmann::ordered_json("the command ended without an answer")));
}

void Responder::resolve(const nlohmann::ordered_json& value) {
  if (!send_) return;
  // send_ is emptied before the call, so answered() is already true during it and a nested resolve
  // or reject does nothing.
  auto send = std::move(send_);
  send_ = nullptr;
  send(true, dump(value));
}

void Responder::reject(const std::string& text) {
  if (!send_) return;
  auto send = std::move(send_);
  send_ = nullptr;
  send(false, dump(nlohmann::ordered_json(text)));
}

App::App(config::AppContext context, LaunchOptions launch)
    : context_(std::move(context)), launch_(std::move(launch)) {}

App::~App() {
  // Let running tasks finish before the loop and the web view go (run() has done so already).
  join_pools();
}

void App::join_pools() {
  // Nothing to join when no task or blocking work was ever started; tasks are joined before
  // blocking work.
  if (!pools_) return;
  pools_->tasks.join();
  pools_->blocking.join();
}

void App::exit() {
  // Ending hooks run before the window is asked to close.
  begin_ending();
  if (webview_) webview_->close();
}

void App::begin_ending() {
  // The list is emptied before the hooks run, so they run only once across exit, the page going
  // away and the end of run; hooks added during this pass are kept for a later one.
  auto hooks = std::exchange(ending_, {});
  for (const auto& fn : hooks) fn();
}

WebView* App::window(std::string_view label) {
  return webview_ && webview_->label() == label ? webview_.get() : nullptr;
}

App::Pools& App::pools() {
  // call_once makes concurrent first calls from several threads create a single set of pools: 4
  // task threads and 16 blocking threads.
  std::call_once(pools_once_, [this] { pools_ = std::make_unique<Pools>(); });
  return *pools_;
}

void App::spawn(std::function<void()> task) {
  asio::post(pools().tasks, std::move(task));
}

void App::handle_call(int context, const std::string& payload) {
  // Parsing does not throw; bad JSON, a non-object or a missing integer id is dropped silently, as
  // there is no id to answer.
  json msg = json::parse(payload, nullptr, false);
  if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) return;
  const long id = msg["id"].get<long>();
  Invoke call;
  call.app = this;
  call.responder = Responder([this, context, id](bool ok, std::string value) {
    // Answers may come from pool threads, so they are posted to the window thread; once the web
    // view is gone they are dropped.
    asio::post(io_, [this, context, id, ok, value = std::move(value)] {
      if (webview_) webview_->answer(context, id, ok, value);
    });
  });
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    call.responder.reject("invalid call");
    return;
  }
  call.cmd = msg["cmd"].get<std::string>();
  if (const auto h = msg.find("headers"); h != msg.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (value.is_string()) call.headers[name] = value.get<std::string>();
    }
  }
  if (const auto b = msg.find("body"); b != msg.end()) {
    // A "body" must be a base64 string and gives raw bytes; without it, "args" is used, or an
    // empty object.
    auto bytes = b->is_string() ? base64_decode(b->get<std::string>()) : std::nullopt;
    if (!bytes) {
      call.responder.reject("invalid call");
      return;
    }
    call.body = std::move(*bytes);
  } else {
    call.body = msg.value("args", json::object());
  }

  if (call.cmd == config::kOpenUrl) {
    auto url = read_string("open_url", call.body, "url");
    if (!url) {
      call.responder.reject(url.error());
      return;
    }
    const auto& allowed = context_.permissions.windows;
    // Opening a link needs both this window's label among the allowed windows and the context's
    // permission for that URL.
    const bool window_ok = std::find(allowed.begin(), allowed.end(), webview_->label()) != allowed.end();
    if (!window_ok || !context_.allows(config::kOpenUrl, *url)) {
      call.responder.reject("Opening " + *url + " is not allowed");
      return;
    }
    auto opened = open_url(*url);
    if (opened) {
      call.responder.resolve(nullptr);
    } else {
      call.responder.reject(opened.error());
    }
    return;
  }
  if (!handler_ || !handler_(call)) {
    // A handler that took the call but left the responder in `call` has it rejected by its
    // destructor; one that moved it out answers later.
    if (!call.responder.answered()) call.responder.reject("Command " + call.cmd + " not found");
  }
}

// A handler that throws must not end the process past the exit hook (a recording would be left
// unfinished): the failure is logged and the loop goes on with the next handler.
void App::run_loop() {
  for (;;) {
    try {
      // run returns normally once the loop is stopped (the web view closing stops it) or runs out
      // of work; after an exception it is run again.
      io_.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesk-chat: an event handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "vesk-chat: an event handler failed\n");
    }
  }
}

int App::run(const RunEventHook& hook) {
  // Handled until the work on the pools is done too, so a signal cannot cut a finishing file short.
  asio::signal_set signals(io_, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) exit();
  });
  // Setup runs before the hooks from when_running and the ready event, all before the loop handles
  // anything else.
  if (setup_) (void)setup_(*this);
  for (const auto& fn : std::exchange(running_, {})) fn();
  if (hook) hook(*this, RunEvent::ready);
  run_loop();
  // Runs the ending hooks if nothing else has; otherwise it does nothing.
  begin_ending();
  // chromium has closed its pipe; give it a moment to finish writing the profile.
  const pid_t pid = webview_->pid();
  int status = 0;
  // Waits at most 100 times 50 ms, five seconds, stopping early once the browser process has
  // exited or waitpid reports an error.
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (hook) hook(*this, RunEvent::exit);
  // Pools are joined after the exit event, so work that event starts still finishes.
  join_pools();
  return 0;
}

Result<std::unique_ptr<App>> Builder::build(config::AppContext context) {
  const config::WindowConfig* main = context.window("main");
  if (main == nullptr) return err("the configuration has no window \"main\"");
  std::unique_ptr<App> app(new App(std::move(context), launch_));  // NOLINT(cppcoreguidelines-owning-memory)
  app->services_ = std::move(services_);
  app->permission_ = std::move(permission_);
  app->managed_ = std::move(managed_);
  app->setup_ = std::move(setup_);
  app->handler_ = std::move(handler_);

  // Services start in registration order; an error is prefixed with the service name, and a
  // service saying false yields a null app before the web view starts.
  for (const Service& s : app->services_) {
    if (!s.init) continue;
    auto go_on = s.init(*app);
    if (!go_on) return err(s.name + ": " + go_on.error());
    if (!*go_on) return std::unique_ptr<App>();
  }

  App* raw = app.get();
  app->webview_ = std::make_unique<WebView>(
      app->io_, app->context_, *app->context_.window("main"),
      [raw](std::function<void()> work) { asio::post(raw->pools().blocking, std::move(work)); });
  if (auto launched = app->webview_->launch(app->launch_); !launched) return err(launched.error());

  std::optional<Result<void>> started;
  WebView::Handlers handlers;
  handlers.on_call = [raw](int context, const std::string& payload) { raw->handle_call(context, payload); };
  handlers.permission = [raw](std::string_view url, PermissionKind kind) {
    return raw->permission_ ? raw->permission_(url, kind) : PermissionAnswer::fallback;
  };
  handlers.on_outside_address = [](const std::string& url) {
    // Only http and https addresses the page navigates to are opened outside; others are ignored.
    if (url_scheme(url) == "http" || url_scheme(url) == "https") (void)open_url(url);
  };
  handlers.on_page_gone = [raw] { raw->begin_ending(); };
  handlers.on_closed = [raw] { raw->io_.stop(); };
  app->webview_->start(std::move(handlers), [&started](Result<void> r) { started = std::move(r); });
  while (!started && !app->io_.stopped()) app->io_.run_one();
  if (!started) return err("the web view closed while starting");
  if (!*started) {
    app->webview_->terminate();
    return err(started->error());
  }
  return app;
}

std::filesystem::path data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when absolute; without HOME the folder falls back under /tmp.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "vesk-chat";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local/share/vesk-chat";
}

LaunchOptions default_launch_options() {
  LaunchOptions o;
  o.profile = data_folder() / "webview";
  if (const char* bin = std::getenv("VESK_CHROMIUM_BIN"); bin != nullptr && bin[0] != '\0') o.chromium = bin;
  if (const char* port = std::getenv("VESK_DEVTOOLS_PORT"); port != nullptr && port[0] != '\0') {
    char* end = nullptr;
    const long n = std::strtol(port, &end, 10);
    // The port must be a whole decimal number from 1 to 65535: "9222" is used, "92x" or "0" is
    // ignored.
    if (end != nullptr && *end == '\0' && n > 0 && n < 65536) o.devtools_port = static_cast<int>(n);
  }
  o.no_sandbox = geteuid() == 0;
  return o;
}

}  // namespace vesk::shell
