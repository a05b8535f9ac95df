// The web view: Debian's chromium started as our child and driven over its DevTools pipe. It serves
// the built-in assets at the local origin, carries the bridge, applies the permission answer and
// moves the window.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/devtools.hpp"
#include "shell/permissions.hpp"
#include "shell/result.hpp"

namespace vesk::shell {

inline constexpr std::string_view kLocalHost = "vesk.localhost";
inline constexpr std::string_view kLocalOrigin = "http://vesk.localhost";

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
    // Our page target went away (the window is closing); called once.
    std::function<void()> on_page_gone;
    std::function<void()> on_closed;
  };

  WebView(boost::asio::io_context& io, const config::AppContext& context, const config::WindowConfig& window);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  Result<void> launch(const LaunchOptions& options);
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

  const std::string& current_url() const { return current_url_; }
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
  void on_request(const nlohmann::json& params);
  void on_page_loaded();
  void announce_window(const std::string& url);
  void on_target(const nlohmann::json& info);
  void serve(const std::string& request_id, const std::string& url);
  void place_window();
  void apply_min_size(int width, int height, int tries);
  void decide_permissions(const std::string& url, std::function<void()> then);
  void page_gone();

  boost::asio::io_context& io_;
  const config::AppContext& context_;
  const config::WindowConfig& window_;
  std::unique_ptr<DevTools> devtools_;
  boost::asio::steady_timer timer_;
  Handlers handlers_;
  std::function<void(Result<void>)> ready_;
  pid_t pid_ = -1;
  std::string wm_class_;
  std::string target_;
  std::string session_;
  std::string current_url_;
  std::optional<int> window_id_;
  std::map<int, Context> contexts_;
  bool history_cleared_ = false;
  std::set<std::string> closing_;    // other page targets we asked to close
  std::set<std::string> handed_on_;  // of those, the ones whose address went to the system browser
  std::deque<std::string> announced_;
};

}  // namespace vesk::shell
