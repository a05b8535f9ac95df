// The web view: Debian's chromium started as our child and driven over its DevTools pipe. It attaches
// to its page, carries the bridge, and carries out what the other parts decide: what the local
// origin serves and grants (local_origin.hpp), what the window may show (window_rules.hpp), and
// where the window goes (x11_window.hpp).
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/devtools.hpp"
#include "shell/permissions.hpp"
#include "shell/result.hpp"
#include "shell/window_rules.hpp"
#include "shell/x11_window.hpp"

namespace vesk::shell {

struct LaunchOptions {
  std::string chromium = "/usr/lib/chromium/chromium";
  std::filesystem::path profile;  // chromium's user data folder
  std::string wm_class = "vesk-chat";
  std::optional<int> devtools_port;  // also open chromium's debugging port on 127.0.0.1
  bool no_sandbox = false;
};

// chromium's command line for a window of `window`.
std::vector<std::string> chromium_argv(const LaunchOptions& options, const config::WindowConfig& window);

class WebView {
 public:
  struct Handlers {
    // One bridge message (the JSON text) from the top frame of the local origin, with its context.
    std::function<void(int context, const std::string& payload)> on_call;
    std::function<PermissionAnswer(std::string_view url, PermissionKind kind)> permission;
    // An address the window will not show: a refused top-level navigation, or a new window's.
    std::function<void(const std::string& url)> on_outside_address;
    std::function<void()> on_closed;
    // Our page target has gone (its window closed or chromium is ending); runs once, before on_closed.
    std::function<void()> on_page_gone;
  };

  // `blocking` runs slow work (talking to the X server) off the window thread; its result comes back
  // through the io_context. Without it that work runs on the window thread.
  using Blocking = std::function<void(std::function<void()> work)>;
  WebView(boost::asio::io_context& io, const config::AppContext& context, const config::WindowConfig& window,
          Blocking blocking = {});
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  Result<void> launch(const LaunchOptions& options);
  // Drives a web view that speaks the protocol on these descriptors (taken over); launch() calls it
  // with chromium's pipe.
  void connect(int read_fd, int write_fd);
  // Handles one protocol message text as chromium would send it (what connect() reads).
  void receive(const std::string& text);
  // Attaches to the window's page, installs serving and the bridge, places the window and loads the
  // start page; `ready` runs once that is done or has failed.
  void start(Handlers handlers, std::function<void(Result<void>)> ready);

  void evaluate(const std::string& script);
  // Settles bridge call `id` in the page context `context` with a JSON value.
  void answer(int context, long id, bool ok, const std::string& json_value);
  // Un-minimise (only a minimised window changes state), bring to the front and focus.
  void raise();
  // Asks chromium to close its windows (the pipe then closes).
  void close();
  // Ends chromium without asking (a start that failed half way).
  void terminate();

  const std::string& current_url() const { return rules_.current_url(); }
  const std::string& label() const { return window_.label; }
  pid_t pid() const { return pid_; }

 private:
  struct Context {
    std::string frame;
    std::string origin;
    bool is_default = false;
  };

  void find_page(int tries);
  void attach(const std::string& target);
  void wait_for_boot_page(int tries);
  void install();
  void navigate();
  void on_event(const std::string& method, const nlohmann::json& params, const std::string& session);
  bool on_binding_called(const nlohmann::json& params);
  bool on_context_created(const nlohmann::json& params);
  bool on_context_destroyed(const nlohmann::json& params);
  bool on_contexts_cleared(const nlohmann::json& params);
  bool on_frame_navigated(const nlohmann::json& params);
  bool on_navigated_within_document(const nlohmann::json& params);
  bool on_load_event(const nlohmann::json& params);
  bool on_window_open(const nlohmann::json& params);
  bool on_target(const nlohmann::json& params);
  bool on_target_destroyed(const nlohmann::json& params);
  bool on_detached_from_target(const nlohmann::json& params);
  bool on_crashed(const nlohmann::json& params);
  bool on_inspector_detached(const nlohmann::json& params);
  bool on_request(const nlohmann::json& params);
  void page_gone();
  WindowRules::Moves rule_moves();
  void serve(const std::string& request_id, const std::string& url);
  void decide_permissions(const std::string& url, std::function<void()> then);

  boost::asio::io_context& io_;
  Blocking blocking_;
  const config::AppContext& context_;
  const config::WindowConfig& window_;
  std::unique_ptr<DevTools> devtools_;
  std::unique_ptr<X11Window> x11_;
  boost::asio::steady_timer timer_;
  Handlers handlers_;
  std::function<void(Result<void>)> ready_;
  pid_t pid_ = -1;
  std::string wm_class_;
  std::string target_;
  std::string session_;
  std::map<int, Context> contexts_;
  WindowRules rules_;
  bool page_gone_ = false;
};

}  // namespace vesk::shell
