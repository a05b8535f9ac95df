/*
 * Runs a chromium process as the app's window and drives it over the DevTools pipe. launch spawns
 * chromium on a small data: boot page and wires a DevTools client and an X11Window to it; start
 * then finds the page target, attaches a flattened session, waits for the boot page to load,
 * installs the binding, injected scripts and request interception, and navigates to the local
 * origin only once all of those have answered. DevTools events are dispatched by method name to
 * handlers that track execution contexts, feed navigations and targets to WindowRules, and answer
 * intercepted requests from local content. Each path that reports through ready_ takes it out
 * first, so it fires at most once.
 */
#include "shell/webview.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "config/injected.hpp"
#include "shell/base64.hpp"
#include "shell/process.hpp"
#include "shell/protocol_fields.hpp"
#include "shell/x11_window.hpp"
#include "shell/zoom_levels.hpp"

namespace vesk::shell {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// The page calls this binding; on_binding_called ignores calls to any other name.
constexpr std::string_view kBinding = "__veskBridge";
// The injected script that keeps page zoom off; left out when the window allows zoom keys.
constexpr std::string_view kNoZoomScript = "no_zoom";

// Keeps ASCII letters, digits and "-_." as they are and writes every other byte as "%" plus two
// upper-case hex digits, so "<b>" becomes "%3Cb%3E" and a space becomes "%20".
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.') {
      out += c;
    } else {
      // Room for "%", two hex digits and the terminating nul.
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", u);
      out += hex.data();
    }
  }
  return out;
}

// Alpha is left out here (install passes it separately); r=18, g=52, b=86 gives "#123456", and
// eight bytes hold "#", six digits and the nul.
std::string colour_css(const config::Colour& c) {
  std::array<char, 8> hex{};
  std::snprintf(hex.data(), hex.size(), "#%02X%02X%02X", c.r, c.g, c.b);
  return hex.data();
}

}  // namespace

// The boot page carries the window's title and background colour, so the window shows them before
// the real page loads; it goes last as a percent-encoded data: URL in --app.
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
  // Keeps timers and rendering running while the window is hidden or covered.
  if (!window.background_throttling) {
    argv.emplace_back("--disable-background-timer-throttling");
    argv.emplace_back("--disable-renderer-backgrounding");
    argv.emplace_back("--disable-backgrounding-occluded-windows");
  }
  // Pairs with the no_zoom injected script, which install leaves in under the same condition.
  if (!window.zoom_hotkeys) argv.emplace_back("--disable-pinch");
  // The optional debugging port listens on loopback only.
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

// rules_ gets moves that reach devtools_, which stays null until connect runs.
WebView::WebView(asio::io_context& io, const config::AppContext& context, const config::WindowConfig& window,
                 Blocking blocking)
    : io_(io),
      blocking_(std::move(blocking)),
      context_(context),
      window_(window),
      timer_(io),
      rules_(rule_moves()) {}

WebView::~WebView() = default;

// Order matters: the profile folder must exist and the zoom levels be cleared before chromium
// starts and reads them.
Result<void> WebView::launch(const LaunchOptions& options) {
  // A chromium that dies mid-write must end in the exit hook, not in SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  std::filesystem::create_directories(options.profile, ec);
  if (ec)
    return err("cannot make the web view's profile folder " + options.profile.string() + ": " + ec.message());
  // A profile we cannot tidy still opens; the page then shows at the zoom it kept.
  if (!window_.zoom_hotkeys) (void)forget_zoom_levels(options.profile);
  // The program keeps no log file: what chromium prints goes nowhere.
  auto child = spawn_with_pipe(chromium_argv(options, window_), "/dev/null");
  if (!child) return err(child.error());
  // pid_ is kept for X11 placement and for terminate.
  pid_ = child->pid;
  wm_class_ = options.wm_class;
  connect(child->from_child, child->to_child);
  return {};
}

// devtools_ is made first because X11Window holds a reference to it; handlers are set before start
// so no event is missed.
void WebView::connect(int read_fd, int write_fd) {
  devtools_ = std::make_unique<DevTools>(io_, read_fd, write_fd);
  x11_ = std::make_unique<X11Window>(io_, *devtools_, window_, blocking_);
  devtools_->on_event(
      [this](const std::string& m, const json& p, const std::string& s) { on_event(m, p, s); });
  // A closed pipe fails a start still in progress, then tells the owner.
  devtools_->on_closed([this] {
    if (ready_) {
      auto ready = std::move(ready_);
      ready_ = nullptr;
      ready(err("the web view closed while starting"));
    }
    if (handlers_.on_closed) handlers_.on_closed();
  });
  devtools_->start();
}

// Text arriving before connect has nowhere to go and is dropped.
void WebView::receive(const std::string& text) {
  if (devtools_) devtools_->receive(text);
}

// Needs launch or connect first, since devtools_ is used at once; 200 tries at 50 ms each give
// chromium about ten seconds to show a page.
void WebView::start(Handlers handlers, std::function<void(Result<void>)> ready) {
  handlers_ = std::move(handlers);
  ready_ = std::move(ready);
  find_page(200);
}

// Takes the first target of type "page" that has an id; a failed call counts as an empty list and
// is retried.
void WebView::find_page(int tries) {
  devtools_->call("Target.getTargets", json::object(), {}, [this, tries](Result<json> r) {
    const json* targets = r ? array_field(*r, "targetInfos") : nullptr;
    for (const json& t : targets != nullptr ? *targets : json::array()) {
      const auto id = text_field(t, "targetId");
      if (text_field(t, "type") == "page" && id) {
        attach(*id);
        return;
      }
    }
    // Gives up once the tries are spent or the pipe has closed, whichever comes first.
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
      // A cancelled timer delivers an error code, and then no retry happens.
      if (!ec) find_page(tries - 1);
    });
  });
}

// With flatten the page's messages share this pipe, tagged with the session id.
void WebView::attach(const std::string& target) {
  target_ = target;
  rules_.set_page(target);
  devtools_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                  [this](Result<json> r) {
                    if (!r) {
                      auto ready = std::move(ready_);
                      ready_ = nullptr;
                      if (ready) ready(err("cannot attach to the web view: " + r.error()));
                      return;
                    }
                    // A reply without a session id leaves session_ empty, and then evaluate and
                    // answer do nothing.
                    session_ = text_field(*r, "sessionId").value_or("");
                    // These two domains must be enabled for the frame, load and execution-context
                    // events to arrive.
                    devtools_->call("Page.enable", json::object(), session_);
                    devtools_->call("Runtime.enable", json::object(), session_);
                    // 100 tries at 20 ms: after about two seconds install runs even if the boot
                    // page never reported loaded.
                    wait_for_boot_page(100);
                  });
}

// Registrations made while chromium is still committing its first page can be lost with that
// page's renderer, so the bridge goes in only once the boot page has loaded.
void WebView::wait_for_boot_page(int tries) {
  // True only on the data: boot page once it has fully loaded.
  const json probe = {{"expression", "location.protocol === 'data:' && document.readyState === 'complete'"},
                      {"returnByValue", true}};
  devtools_->call("Runtime.evaluate", probe, session_, [this, tries](Result<json> r) {
    const json* result = r ? object_field(*r, "result") : nullptr;
    const bool loaded = result != nullptr && bool_field(*result, "value").value_or(false);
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

// Alpha is scaled from 0–255 to 0–1, so a=255 sends 1.0; target discovery is asked at browser
// level, with no session, so popups and new windows are reported too.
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
  // Shared so it outlives this call; the first error is kept and later ones dropped.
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
  // Pauses every request to the local origin and every document load from anywhere, so on_request
  // decides on each.
  json patterns = json::array({{{"urlPattern", std::string(kLocalOrigin) + "/*"}},
                               {{"urlPattern", "*"}, {"resourceType", "Document"}}});
  setup.emplace_back("Fetch.enable", json{{"patterns", patterns}});
  // With the binding, three scripts and Fetch.enable, left is 5 and navigate runs on the fifth
  // answer; it is set before any call goes out so an early answer cannot reach zero too soon.
  waiting->left = setup.size();
  for (auto& [method, params] : setup) devtools_->call(method, std::move(params), session_, confirmed);
  // Window placement starts now and does not wait for the confirmations.
  x11_->place(target_, session_, pid_, wm_class_);
}

// A reply carrying errorText means the load failed even though the call itself succeeded.
void WebView::navigate() {
  const std::string start_url = std::string(kLocalOrigin) + "/" + window_.url;
  devtools_->call("Page.navigate", {{"url", start_url}}, session_, [this](Result<json> nav) {
    auto ready = std::move(ready_);
    ready_ = nullptr;
    if (!ready) return;
    if (!nav) {
      ready(err("cannot load the page: " + nav.error()));
    } else if (nav->contains("errorText")) {
      ready(err("cannot load the page: " + text_field(*nav, "errorText").value_or("?")));
    } else {
      ready({});
    }
  });
}

// Every event's fields are read with checked accessors: a handler gives false for an event that
// does not fit, which is logged and skipped.
void WebView::on_event(const std::string& method, const json& params, const std::string& /*session*/) {
  using Handler = bool (WebView::*)(const json&);
  // Built once; each member returns false when the event's fields do not fit.
  static const std::map<std::string_view, Handler> kHandlers = {
      {"Fetch.requestPaused", &WebView::on_request},
      {"Runtime.bindingCalled", &WebView::on_binding_called},
      {"Runtime.executionContextCreated", &WebView::on_context_created},
      {"Runtime.executionContextDestroyed", &WebView::on_context_destroyed},
      {"Runtime.executionContextsCleared", &WebView::on_contexts_cleared},
      {"Page.frameNavigated", &WebView::on_frame_navigated},
      {"Page.navigatedWithinDocument", &WebView::on_navigated_within_document},
      {"Page.loadEventFired", &WebView::on_load_event},
      {"Page.windowOpen", &WebView::on_window_open},
      {"Target.targetCreated", &WebView::on_target},
      {"Target.targetInfoChanged", &WebView::on_target},
      {"Target.targetDestroyed", &WebView::on_target_destroyed},
      {"Target.detachedFromTarget", &WebView::on_detached_from_target},
      {"Inspector.targetCrashed", &WebView::on_crashed},
      {"Inspector.detached", &WebView::on_inspector_detached},
  };
  const auto it = kHandlers.find(method);
  // Unknown methods are ignored quietly; only known ones of the wrong shape are logged.
  if (it == kHandlers.end() || (this->*(it->second))(params)) return;
  std::fprintf(stderr, "vesk-chat: the web view sent %s of an unexpected shape; skipped\n", method.c_str());
}

// Fails only when a field is missing; calls to other binding names are accepted and ignored.
bool WebView::on_binding_called(const json& params) {
  const auto name = text_field(params, "name");
  const auto id = int_field(params, "executionContextId");
  const auto payload = text_field(params, "payload");
  if (!name || !id || !payload) return false;
  if (*name != kBinding) return true;
  // The context must be the default one of the frame whose id equals the page target's id, with
  // the local origin, so subframes and foreign pages get no answer.
  const auto it = contexts_.find(static_cast<int>(*id));
  // Only the top frame of the local origin is answered.
  if (it == contexts_.end() || !it->second.is_default || it->second.frame != target_ ||
      it->second.origin != kLocalOrigin) {
    return true;
  }
  if (handlers_.on_call) handlers_.on_call(static_cast<int>(*id), *payload);
  return true;
}

// A missing auxData reads as an empty object, giving an empty frame and isDefault false, so that
// context is never answered.
bool WebView::on_context_created(const json& params) {
  const json* c = object_field(params, "context");
  const auto id = c != nullptr ? int_field(*c, "id") : std::nullopt;
  if (!id) return false;
  const json* aux = object_field(*c, "auxData");
  const json none = json::object();
  contexts_[static_cast<int>(*id)] = {text_field(aux != nullptr ? *aux : none, "frameId").value_or(""),
                                      text_field(*c, "origin").value_or(""),
                                      bool_field(aux != nullptr ? *aux : none, "isDefault").value_or(false)};
  return true;
}

bool WebView::on_context_destroyed(const json& params) {
  const auto id = int_field(params, "executionContextId");
  if (!id) return false;
  contexts_.erase(static_cast<int>(*id));
  return true;
}

bool WebView::on_contexts_cleared(const json& /*params*/) {
  contexts_.clear();
  return true;
}

// Only the top frame (no parentId) is reported; url ".../index.html" with urlFragment "#/chat" is
// passed as ".../index.html#/chat".
bool WebView::on_frame_navigated(const json& params) {
  const json* frame = object_field(params, "frame");
  const auto url = frame != nullptr ? text_field(*frame, "url") : std::nullopt;
  if (!url) return false;
  if (!frame->contains("parentId"))
    rules_.page_navigated(*url + text_field(*frame, "urlFragment").value_or(""));
  return true;
}

// A move within the document (the page's routes are fragments) keeps where bringing back returns to.
bool WebView::on_navigated_within_document(const json& params) {
  const auto frame = text_field(params, "frameId");
  const auto url = text_field(params, "url");
  if (!frame || !url) return false;
  if (*frame == target_) rules_.page_navigated(*url);
  return true;
}

bool WebView::on_load_event(const json& /*params*/) {
  rules_.page_loaded();
  return true;
}

bool WebView::on_window_open(const json& params) {
  const auto url = text_field(params, "url");
  if (!url) return false;
  // The time lets WindowRules match this open with a target reported later.
  rules_.window_opened(*url, WindowRules::Clock::now());
  return true;
}

// Used for both targetCreated and targetInfoChanged.
bool WebView::on_target(const json& params) {
  const json* info = object_field(params, "targetInfo");
  const auto id = info != nullptr ? text_field(*info, "targetId") : std::nullopt;
  const auto type = info != nullptr ? text_field(*info, "type") : std::nullopt;
  if (!id || !type) return false;
  rules_.target_reported(*id, *type, text_field(*info, "url").value_or(""), WindowRules::Clock::now());
  return true;
}

bool WebView::on_target_destroyed(const json& params) {
  const auto id = text_field(params, "targetId");
  if (!id) return false;
  rules_.target_gone(*id);
  // Losing our own page target is told to the owner as well.
  if (*id == target_) page_gone();
  return true;
}

bool WebView::on_detached_from_target(const json& params) {
  const auto session = text_field(params, "sessionId");
  if (!session) return false;
  if (*session == session_) page_gone();
  return true;
}

// A crashed renderer is reloaded in the same session.
bool WebView::on_crashed(const json& /*params*/) {
  devtools_->call("Page.reload", json::object(), session_);
  return true;
}

// Losing the inspector ends the page and asks the browser to close while the pipe is still open.
bool WebView::on_inspector_detached(const json& /*params*/) {
  page_gone();
  close();
  return true;
}

// Our page target has gone (its window closed, or chromium is ending): told once.
void WebView::page_gone() {
  // The flag keeps on_page_gone to one call, since target destruction, detach and inspector loss
  // can each report it.
  if (page_gone_) return;
  page_gone_ = true;
  if (handlers_.on_page_gone) handlers_.on_page_gone();
}

// The lambdas capture this, so they must not run after the WebView is destroyed.
WindowRules::Moves WebView::rule_moves() {
  WindowRules::Moves moves;
  moves.close_target = [this](const std::string& id) {
    devtools_->call("Target.closeTarget", {{"targetId", id}});
  };
  moves.hand_on = [this](const std::string& url) {
    if (handlers_.on_outside_address) handlers_.on_outside_address(url);
  };
  moves.clear_history = [this] { devtools_->call("Page.resetNavigationHistory", json::object(), session_); };
  moves.bring_back = [this](const std::string& url) {
    devtools_->call("Page.navigate", {{"url", url}}, session_);
  };
  return moves;
}

bool WebView::on_request(const json& params) {
  const auto id = text_field(params, "requestId");
  const json* request = object_field(params, "request");
  const auto url = request != nullptr ? text_field(*request, "url") : std::nullopt;
  if (!id || !url) return false;
  // A top document is one of type Document in the frame whose id equals the page target's id; the
  // same load in a subframe is not.
  const bool top_document =
      text_field(params, "resourceType") == "Document" && text_field(params, "frameId") == target_;
  switch (rules_.request(*url, top_document)) {
    case WindowRules::Request::serve_top_document:
      // Permissions are set before the page is served; id and url are copied because the event is
      // gone by then.
      decide_permissions(*url, [this, id = *id, url = *url] { serve(id, url); });
      break;
    case WindowRules::Request::serve:
      serve(*id, *url);
      break;
    case WindowRules::Request::refuse:
      // A refused request fails with Aborted.
      devtools_->call("Fetch.failRequest", {{"requestId", *id}, {"errorReason", "Aborted"}}, session_);
      break;
    case WindowRules::Request::go_on:
      devtools_->call("Fetch.continueRequest", {{"requestId", *id}}, session_);
      break;
  }
  return true;
}

// The body goes base64-encoded as fulfillRequest expects; responseHeaders is left out when there
// are none.
void WebView::serve(const std::string& request_id, const std::string& url) {
  const Response r = serve_local(context_, url);
  json headers = json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({{"name", name}, {"value", value}});
  json params = {{"requestId", request_id}, {"responseCode", r.status}, {"body", base64_encode(r.body)}};
  if (!headers.empty()) params["responseHeaders"] = std::move(headers);
  devtools_->call("Fetch.fulfillRequest", std::move(params), session_);
}

// One permission at a time: granting a list would refuse every kind left out of it.
void WebView::decide_permissions(const std::string& url, std::function<void()> then) {
  const std::string origin = origin_of(url);
  const auto settings = permission_settings(url, handlers_.permission);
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

// For id 7, ok true and value {"a":1} this runs
// "globalThis.__veskSettle&&globalThis.__veskSettle(7,true,{"a":1})" in that context; json_value
// is pasted as is and must be a JavaScript expression, and nothing is sent once the context has
// gone.
void WebView::answer(int context, long id, bool ok, const std::string& json_value) {
  if (session_.empty() || !contexts_.contains(context)) return;
  const std::string expr = "globalThis.__veskSettle&&globalThis.__veskSettle(" + std::to_string(id) + "," +
                           (ok ? "true" : "false") + "," + json_value + ")";
  devtools_->call("Runtime.evaluate", {{"expression", expr}, {"contextId", context}}, session_);
}

void WebView::raise() {
  if (x11_) x11_->raise(session_);
}

// Asks chromium to close only while the pipe is still open.
void WebView::close() {
  if (devtools_ && !devtools_->closed()) devtools_->call("Browser.close", json::object());
}

}  // namespace vesk::shell

namespace vesk::shell {

// Sends SIGTERM and waits for the child; pid_ then goes to -1, so a second call does nothing.
void WebView::terminate() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_child(pid_);
    pid_ = -1;
  }
}

}  // namespace vesk::shell
