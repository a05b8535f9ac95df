// The application builder and run loop: services in order, managed state, the setup hook, the
// command handler and run events, over one Boost.Asio event loop on the main (window) thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "config/app_config.hpp"
#include "shell/args.hpp"
#include "shell/permissions.hpp"
#include "shell/result.hpp"
#include "shell/webview.hpp"

namespace vesk::shell {

class App;

// Answers one page call exactly once; a responder dropped unanswered rejects the call.
class Responder {
 public:
  using Send = std::function<void(bool ok, std::string json_value)>;
  Responder() = default;
  explicit Responder(Send send) : send_(std::move(send)) {}
  Responder(Responder&& other) noexcept : send_(std::move(other.send_)) { other.send_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const nlohmann::ordered_json& value);
  void reject(const std::string& text);
  bool answered() const { return !send_; }

 private:
  Send send_;
};

// One page call as the command handler gets it.
struct Invoke {
  std::string cmd;
  Body body;
  std::map<std::string, std::string> headers;  // lower-case names
  Responder responder;
  App* app = nullptr;
};

enum class RunEvent { ready, exit };

using CommandHandler = std::function<bool(Invoke&)>;  // false: not a command of the host
using PermissionHandler = std::function<PermissionAnswer(std::string_view current_url, PermissionKind kind)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunEventHook = std::function<void(App&, RunEvent)>;

// A service registered on the builder, started in order before the web view. `init` gives false when
// the program should end at once (another instance took over).
struct Service {
  std::string name;
  std::function<Result<bool>(App&)> init;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  boost::asio::io_context& io() { return io_; }
  const config::AppContext& context() const { return context_; }
  // The window by label; only "main" exists.
  WebView* window(std::string_view label);
  // Runs on the window thread, from any thread.
  void on_window_thread(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }
  // The run time for task commands (made on first use) and its pool for blocking work.
  void spawn(std::function<void()> task);
  // Runs `work` on the blocking pool and hands its result to `then` there. Nobody waits for it: the
  // caller's thread, the window thread above all, goes on at once.
  template <typename Work, typename Then>
  void blocking(Work work, Then then) {
    boost::asio::post(pools().blocking,
                      [work = std::move(work), then = std::move(then)]() mutable { then(work()); });
  }
  template <typename T>
  T& state() {
    return *static_cast<T*>(managed_.at(std::type_index(typeid(T))).get());
  }
  // Asks the window to close; the run then ends with the exit event. Window thread only.
  void exit();
  // Keeps an object alive as long as the app.
  void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }
  // Runs `fn` on the window thread once the program runs: its window is up and the setup hook has
  // run, before any other event is handled.
  void when_running(std::function<void()> fn) { running_.push_back(std::move(fn)); }
  // Runs `fn` on the window thread once the program starts to end: the exit is asked, the page goes
  // away, or the event loop ends, whichever comes first. Always before the exit event.
  void when_ending(std::function<void()> fn) { ending_.push_back(std::move(fn)); }
  // Handles one bridge message from the page (shell commands, else the command handler).
  void handle_call(int context, const std::string& payload);

  int run(const RunEventHook& hook);

 private:
  friend class Builder;
  struct Pools {
    boost::asio::thread_pool tasks{4};
    boost::asio::thread_pool blocking{16};
  };
  App(config::AppContext context, LaunchOptions launch);
  Pools& pools();
  void begin_ending();
  void run_loop();
  void join_pools();

  config::AppContext context_;
  LaunchOptions launch_;
  boost::asio::io_context io_;
  std::unique_ptr<WebView> webview_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::vector<Service> services_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::function<void()>> running_;
  std::vector<std::function<void()>> ending_;
  PermissionHandler permission_;
  SetupHook setup_;
  CommandHandler handler_;
  std::once_flag pools_once_;
  std::unique_ptr<Pools> pools_;
};

class Builder {
 public:
  Builder& service(Service s) {
    services_.push_back(std::move(s));
    return *this;
  }
  Builder& permission_handler(PermissionHandler h) {
    permission_ = std::move(h);
    return *this;
  }
  template <typename T, typename... Args>
  Builder& manage(Args&&... args) {
    managed_.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }
  Builder& setup(SetupHook h) {
    setup_ = std::move(h);
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) {
    handler_ = std::move(h);
    return *this;
  }
  Builder& launch_options(LaunchOptions o) {
    launch_ = std::move(o);
    return *this;
  }
  // Starts the services and the web view for the window "main"; an error describes why it could not.
  // A null app means a service ended the start (another instance took over).
  Result<std::unique_ptr<App>> build(config::AppContext context);

 private:
  std::vector<Service> services_;
  PermissionHandler permission_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  SetupHook setup_;
  CommandHandler handler_;
  LaunchOptions launch_;
};

// Where the program keeps its data: $XDG_DATA_HOME/vesk-chat, else ~/.local/share/vesk-chat.
std::filesystem::path data_folder();
// The launch options from the environment: profile in the data folder, VESK_DEVTOOLS_PORT,
// VESK_CHROMIUM_BIN, no sandbox when running as root.
LaunchOptions default_launch_options();

}  // namespace vesk::shell
