#include "shell/webview.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "config/injected.hpp"
#include "shell/base64.hpp"
#include "shell/process.hpp"
#include "shell/x11_window.hpp"
#include "shell/zoom_levels.hpp"

namespace vesk::shell {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view kBinding = "__veskBridge";
// The injected script that keeps page zoom off; left out when the window allows zoom keys.
constexpr std::string_view kNoZoomScript = "no_zoom";
// How many addresses of announced new windows are remembered, so that each is handed on once.
constexpr std::size_t kAnnouncedKept = 16;

bool is_http(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.') {
      out += c;
    } else {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", u);
      out += hex.data();
    }
  }
  return out;
}

std::string colour_css(const config::Colour& c) {
  std::array<char, 8> hex{};
  std::snprintf(hex.data(), hex.size(), "#%02X%02X%02X", c.r, c.g, c.b);
  return hex.data();
}

// "scheme://host[:port]" of an absolute URL, or empty.
std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

bool is_local(std::string_view url) {
  return url == kLocalOrigin ||
         (url.starts_with(kLocalOrigin) && url.size() > kLocalOrigin.size() &&
          std::string_view("/?#").find(url[kLocalOrigin.size()]) != std::string_view::npos);
}

}  // namespace

std::vector<std::string> chromium_argv(const LaunchOptions& options, const config::WindowConfig& window) {
  const std::string boot = "<!doctype html><title>" + window.title +
                           "</title><body style=\"background:" + colour_css(window.background) + "\"></body>";
  std::vector<std::string> argv = {
      options.chromium,
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--password-store=basic",
      "--autoplay-policy=no-user-gesture-required",
      "--class=" + options.wm_class,
      "--window-size=" + std::to_string(window.width) + "," + std::to_string(window.height),
  };
  if (!window.background_throttling) {
    argv.emplace_back("--disable-background-timer-throttling");
    argv.emplace_back("--disable-renderer-backgrounding");
    argv.emplace_back("--disable-backgrounding-occluded-windows");
  }
  if (!window.zoom_hotkeys) argv.emplace_back("--disable-pinch");
  if (options.devtools_port) {
    argv.push_back("--remote-debugging-port=" + std::to_string(*options.devtools_port));
    argv.emplace_back("--remote-debugging-address=127.0.0.1");
  }
  if (options.no_sandbox) {
    // As root chromium cannot sandbox; --test-type keeps its warning bar off the page.
    argv.emplace_back("--no-sandbox");
    argv.emplace_back("--test-type");
  }
  argv.push_back("--app=data:text/html," + percent_encode(boot));
  return argv;
}

WebView::WebView(asio::io_context& io, const config::AppContext& context, const config::WindowConfig& window)
    : io_(io), context_(context), window_(window), timer_(io) {}

WebView::~WebView() = default;

Result<void> WebView::launch(const LaunchOptions& options) {
  // A chromium that dies mid-write must end in the exit hook, not in SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  std::filesystem::create_directories(options.profile, ec);
  if (ec)
    return err("cannot make the web view's profile folder " + options.profile.string() + ": " + ec.message());
  // A profile we cannot tidy still opens; the page then shows at the zoom it kept.
  if (!window_.zoom_hotkeys) (void)forget_zoom_levels(options.profile);
  auto child = spawn_with_pipe(chromium_argv(options, window_), (options.profile / "chromium.log").string());
  if (!child) return err(child.error());
  pid_ = child->pid;
  wm_class_ = options.wm_class;
  devtools_ = std::make_unique<DevTools>(io_, child->from_child, child->to_child);
  devtools_->on_event(
      [this](const std::string& m, const json& p, const std::string& s) { on_event(m, p, s); });
  devtools_->on_closed([this] {
    if (ready_) {
      auto ready = std::move(ready_);
      ready_ = nullptr;
      ready(err("the web view closed while starting"));
    }
    if (handlers_.on_closed) handlers_.on_closed();
  });
  devtools_->start();
  return {};
}

void WebView::start(Handlers handlers, std::function<void(Result<void>)> ready) {
  handlers_ = std::move(handlers);
  ready_ = std::move(ready);
  find_page(200);
}

void WebView::find_page(int tries) {
  devtools_->call("Target.getTargets", json::object(), {}, [this, tries](Result<json> r) {
    if (r) {
      for (const json& t : r->value("targetInfos", json::array())) {
        if (t.value("type", "") == "page") {
          attach(t.value("targetId", ""));
          return;
        }
      }
    }
    if (tries <= 0 || devtools_->closed()) {
      if (ready_) {
        auto ready = std::move(ready_);
        ready_ = nullptr;
        ready(err("the web view opened no window"));
      }
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(50));
    timer_.async_wait([this, tries](const boost::system::error_code& ec) {
      if (!ec) find_page(tries - 1);
    });
  });
}

void WebView::attach(const std::string& target) {
  target_ = target;
  devtools_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                  [this](Result<json> r) {
                    if (!r) {
                      auto ready = std::move(ready_);
                      ready_ = nullptr;
                      if (ready) ready(err("cannot attach to the web view: " + r.error()));
                      return;
                    }
                    session_ = r->value("sessionId", "");
                    devtools_->call("Page.enable", json::object(), session_);
                    devtools_->call("Runtime.enable", json::object(), session_);
                    wait_for_boot_page(100);
                  });
}

// Registrations made while chromium is still committing its first page can be lost with that
// page's renderer, so the bridge goes in only once the boot page has loaded.
void WebView::wait_for_boot_page(int tries) {
  const json probe = {{"expression", "location.protocol === 'data:' && document.readyState === 'complete'"},
                      {"returnByValue", true}};
  devtools_->call("Runtime.evaluate", probe, session_, [this, tries](Result<json> r) {
    const bool loaded = r && r->value("result", json::object()).value("value", false);
    if (loaded || tries <= 0) {
      install();
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(20));
    timer_.async_wait([this, tries](const boost::system::error_code& ec) {
      if (!ec) wait_for_boot_page(tries - 1);
    });
  });
}

void WebView::install() {
  const auto& bg = window_.background;
  devtools_->call("Emulation.setDefaultBackgroundColorOverride",
                  {{"color", {{"r", bg.r}, {"g", bg.g}, {"b", bg.b}, {"a", bg.a / 255.0}}}}, session_);
  devtools_->call("Target.setDiscoverTargets", {{"discover", true}});
  // The page's process may change on the first navigation and only takes registrations the old one
  // has confirmed, so the page loads once every one of them has answered.
  struct Waiting {
    std::size_t left = 0;
    std::string error;
  };
  auto waiting = std::make_shared<Waiting>();
  auto confirmed = [this, waiting](const Result<json>& r) {
    if (!r && waiting->error.empty()) waiting->error = r.error();
    if (--waiting->left > 0) return;
    if (waiting->error.empty()) {
      navigate();
    } else if (auto ready = std::exchange(ready_, nullptr)) {
      ready(err("cannot set up the web view: " + waiting->error));
    }
  };
  std::vector<std::pair<std::string, json>> setup;
  setup.emplace_back("Runtime.addBinding", json{{"name", kBinding}});
  for (const config::InjectedScript& s : config::injected_scripts()) {
    if (s.name == kNoZoomScript && window_.zoom_hotkeys) continue;
    setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", json{{"source", std::string(s.source)}});
  }
  json patterns = json::array({{{"urlPattern", std::string(kLocalOrigin) + "/*"}},
                               {{"urlPattern", "*"}, {"resourceType", "Document"}}});
  setup.emplace_back("Fetch.enable", json{{"patterns", patterns}});
  waiting->left = setup.size();
  for (auto& [method, params] : setup) devtools_->call(method, std::move(params), session_, confirmed);
  place_window();
}

void WebView::navigate() {
  const std::string start_url = std::string(kLocalOrigin) + "/" + window_.url;
  devtools_->call("Page.navigate", {{"url", start_url}}, session_, [this](Result<json> nav) {
    auto ready = std::move(ready_);
    ready_ = nullptr;
    if (!ready) return;
    if (!nav) {
      ready(err("cannot load the page: " + nav.error()));
    } else if (nav->contains("errorText")) {
      ready(err("cannot load the page: " + nav->value("errorText", "")));
    } else {
      ready({});
    }
  });
}

void WebView::place_window() {
  devtools_->call("Browser.getWindowForTarget", {{"targetId", target_}}, {}, [this](Result<json> r) {
    if (!r) return;
    window_id_ = r->value("windowId", 0);
    const json probe = {
        {"expression",
         "[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight, devicePixelRatio]"},
        {"returnByValue", true}};
    devtools_->call("Runtime.evaluate", probe, session_, [this](Result<json> s) {
      json bounds = {{"width", window_.width}, {"height", window_.height}};
      const json v = s ? s->value("result", json::object()).value("value", json::array()) : json::array();
      const bool measured = v.is_array() && v.size() == 5 && v[2].is_number() && v[3].is_number();
      if (measured && window_.centre) {
        bounds["left"] = std::max(0, v[0].get<int>() + (v[2].get<int>() - window_.width) / 2);
        bounds["top"] = std::max(0, v[1].get<int>() + (v[3].get<int>() - window_.height) / 2);
      }
      devtools_->call("Browser.setWindowBounds", {{"windowId", *window_id_}, {"bounds", bounds}});
      set_content_protected(pid_, window_.content_protected);
      // The window manager counts device pixels; the minimum size is in logical ones. Zoom is at 100%
      // here, so the boot page's pixel ratio is the display's scale factor.
      const double scale = measured && v[4].is_number() && v[4].get<double>() > 0 ? v[4].get<double>() : 1.0;
      if (window_.min_width > 0 || window_.min_height > 0) {
        apply_min_size(static_cast<int>(std::lround(window_.min_width * scale)),
                       static_cast<int>(std::lround(window_.min_height * scale)), 40);
      }
    });
  });
}

void WebView::apply_min_size(int width, int height, int tries) {
  if (set_min_size(pid_, wm_class_, width, height) || tries <= 0) return;
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
  timer->async_wait([this, timer, width, height, tries](const boost::system::error_code& ec) {
    if (!ec) apply_min_size(width, height, tries - 1);
  });
}

void WebView::on_event(const std::string& method, const json& params, const std::string& session) {
  if (method == "Fetch.requestPaused") {
    on_request(params);
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") != kBinding) return;
    const int id = params.value("executionContextId", 0);
    const auto it = contexts_.find(id);
    // Only the top frame of the local origin is answered.
    if (it == contexts_.end() || !it->second.is_default || it->second.frame != target_ ||
        it->second.origin != kLocalOrigin) {
      return;
    }
    if (handlers_.on_call) handlers_.on_call(id, params.value("payload", ""));
  } else if (method == "Runtime.executionContextCreated") {
    const json& c = params.value("context", json::object());
    const json aux = c.value("auxData", json::object());
    contexts_[c.value("id", 0)] = {aux.value("frameId", ""), c.value("origin", ""),
                                   aux.value("isDefault", false)};
  } else if (method == "Runtime.executionContextDestroyed") {
    contexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    contexts_.clear();
  } else if (method == "Page.frameNavigated") {
    const json frame = params.value("frame", json::object());
    if (!frame.contains("parentId")) current_url_ = frame.value("url", "");
  } else if (method == "Page.loadEventFired") {
    on_page_loaded();
  } else if (method == "Page.windowOpen") {
    announce_window(params.value("url", ""));
  } else if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
    on_target(params.value("targetInfo", json::object()));
  } else if (method == "Target.targetDestroyed") {
    const std::string id = params.value("targetId", "");
    closing_.erase(id);
    handed_on_.erase(id);
    if (id == target_) page_gone();
  } else if (method == "Target.detachedFromTarget") {
    if (!session_.empty() && params.value("sessionId", "") == session_) page_gone();
  } else if (method == "Inspector.targetCrashed") {
    devtools_->call("Page.reload", json::object(), session_);
  } else if (method == "Inspector.detached") {
    page_gone();
    close();
  }
}

void WebView::page_gone() {
  if (auto gone = std::exchange(handlers_.on_page_gone, nullptr)) gone();
}

// The page is the window's only history: once it has loaded, the boot page behind it goes, so no way
// of going back leaves the program's own origin.
void WebView::on_page_loaded() {
  if (history_cleared_ || !is_local(current_url_)) return;
  history_cleared_ = true;
  devtools_->call("Page.resetNavigationHistory", json::object(), session_);
}

// The page asks for a new window (window.open): its web address goes to the system browser now,
// before chromium has told us which target the window is.
void WebView::announce_window(const std::string& url) {
  if (!is_http(url) || is_local(url)) return;
  announced_.push_back(url);
  if (announced_.size() > kAnnouncedKept) announced_.pop_front();
  if (handlers_.on_outside_address) handlers_.on_outside_address(url);
}

// One window, always: every other page target, whoever opened it (keys, menus, middle clicks,
// window.open), is closed as soon as chromium reports it. A web address it shows is handed to the
// system browser, unless the page's own request already took it there.
void WebView::on_target(const json& info) {
  if (info.value("type", "") != "page") return;
  const std::string id = info.value("targetId", "");
  if (id.empty() || id == target_ || target_.empty()) return;
  const bool first_report = closing_.insert(id).second;
  if (first_report) devtools_->call("Target.closeTarget", {{"targetId", id}});
  const std::string url = info.value("url", "");
  if (!is_http(url) || is_local(url) || handed_on_.contains(id)) return;
  handed_on_.insert(id);
  if (const auto it = std::find(announced_.begin(), announced_.end(), url); it != announced_.end()) {
    announced_.erase(it);
    return;
  }
  if (handlers_.on_outside_address) handlers_.on_outside_address(url);
}

void WebView::on_request(const json& params) {
  const std::string id = params.value("requestId", "");
  const json request = params.value("request", json::object());
  const std::string url = request.value("url", "");
  const bool top_document =
      params.value("resourceType", "") == "Document" && params.value("frameId", "") == target_;
  if (is_local(url)) {
    if (top_document) {
      decide_permissions(url, [this, id, url] { serve(id, url); });
    } else {
      serve(id, url);
    }
    return;
  }
  if (top_document) {
    // The window shows only the program's own page; other addresses go to the system browser.
    devtools_->call("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session_);
    if (handlers_.on_outside_address) handlers_.on_outside_address(url);
    return;
  }
  devtools_->call("Fetch.continueRequest", {{"requestId", id}}, session_);
}

void WebView::serve(const std::string& request_id, const std::string& url) {
  std::string path = url.substr(kLocalOrigin.size());
  if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.erase(cut);
  const auto found = context_.assets.serve(path);
  if (!found) {
    devtools_->call("Fetch.fulfillRequest", {{"requestId", request_id}, {"responseCode", 404}, {"body", ""}},
                    session_);
    return;
  }
  json headers = json::array({{{"name", "Content-Type"}, {"value", found->content_type}},
                              {{"name", "Cache-Control"}, {"value", "no-store"}},
                              {{"name", "X-Content-Type-Options"}, {"value", "nosniff"}}});
  if (found->html) {
    headers.push_back({{"name", "Content-Security-Policy"}, {"value", context_.csp_header(found->key)}});
  }
  devtools_->call("Fetch.fulfillRequest",
                  {{"requestId", request_id},
                   {"responseCode", 200},
                   {"responseHeaders", headers},
                   {"body", base64_encode(found->body)}},
                  session_);
}

void WebView::decide_permissions(const std::string& url, std::function<void()> then) {
  const std::string origin = origin_of(url);
  std::vector<std::pair<std::string, std::string>> settings;
  for (const PermissionName& p : kDecidableKinds) {
    const PermissionAnswer answer =
        handlers_.permission ? handlers_.permission(url, p.kind) : PermissionAnswer::fallback;
    if (answer == PermissionAnswer::allow) settings.emplace_back(p.descriptor, "granted");
    if (answer == PermissionAnswer::deny) settings.emplace_back(p.descriptor, "denied");
  }
  // The own page reaches relays at any address the user gives, also on this machine or the local
  // network, without chromium's local-network prompt.
  if (is_local(url)) {
    for (const char* name : {"local-network-access", "local-network", "loopback-network"})
      settings.emplace_back(name, "granted");
  }
  // One permission at a time: granting a list would refuse every kind left out of it.
  auto remaining = std::make_shared<std::size_t>(settings.size());
  auto done = std::make_shared<std::function<void()>>(std::move(then));
  if (settings.empty()) {
    (*done)();
    return;
  }
  for (const auto& [name, setting] : settings) {
    devtools_->call("Browser.setPermission",
                    {{"permission", {{"name", name}}}, {"setting", setting}, {"origin", origin}}, {},
                    [remaining, done](const Result<json>&) {
                      if (--*remaining == 0) (*done)();
                    });
  }
}

void WebView::evaluate(const std::string& script) {
  if (session_.empty()) return;
  devtools_->call("Runtime.evaluate", {{"expression", script}}, session_);
}

void WebView::answer(int context, long id, bool ok, const std::string& json_value) {
  if (session_.empty() || !contexts_.contains(context)) return;
  const std::string expr = "globalThis.__veskSettle&&globalThis.__veskSettle(" + std::to_string(id) + "," +
                           (ok ? "true" : "false") + "," + json_value + ")";
  devtools_->call("Runtime.evaluate", {{"expression", expr}, {"contextId", context}}, session_);
}

// Only a minimised window changes state: a maximised or full-screen one stays as it is and is only
// brought to the front and given the focus.
void WebView::raise() {
  auto to_front = [this] {
    if (!session_.empty()) devtools_->call("Page.bringToFront", json::object(), session_);
  };
  if (!window_id_) return to_front();
  devtools_->call("Browser.getWindowBounds", {{"windowId", *window_id_}}, {},
                  [this, to_front](Result<json> r) {
                    if (r && r->value("bounds", json::object()).value("windowState", "") == "minimized") {
                      devtools_->call("Browser.setWindowBounds",
                                      {{"windowId", *window_id_}, {"bounds", {{"windowState", "normal"}}}});
                    }
                    to_front();
                  });
}

void WebView::close() {
  if (devtools_ && !devtools_->closed()) devtools_->call("Browser.close", json::object());
}

}  // namespace vesk::shell

namespace vesk::shell {

void WebView::terminate() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_child(pid_);
    pid_ = -1;
  }
}

}  // namespace vesk::shell
