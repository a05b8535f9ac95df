#include "shell/window_rules.hpp"

#include <algorithm>

namespace vesk::shell {

namespace {

// How many addresses of announced new windows are remembered at most.
constexpr std::size_t kAnnouncedKept = 16;

}  // namespace

bool is_http(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

void WindowRules::window_opened(const std::string& url, Clock::time_point now) {
  if (!is_http(url) || is_local(url)) return;
  announced_.push_back({url, now});
  if (announced_.size() > kAnnouncedKept) announced_.pop_front();
  if (moves_.hand_on) moves_.hand_on(url);
}

// One window, always: every other page target, whoever opened it (keys, menus, middle clicks,
// window.open), is closed as soon as chromium reports it. A web address it shows is handed to the
// system browser, unless the page's own request already took it there.
void WindowRules::target_reported(const std::string& id, std::string_view type, const std::string& url,
                                  Clock::time_point now) {
  if (type != "page" || id.empty() || page_.empty() || id == page_) return;
  if (closing_.insert(id).second && moves_.close_target) moves_.close_target(id);
  if (!is_http(url) || is_local(url) || handed_on_.contains(id)) return;
  handed_on_.insert(id);
  if (take_announced(url, now)) return;
  if (moves_.hand_on) moves_.hand_on(url);
}

// An announced address is taken by the first target that reports it while it is fresh; one whose
// window never reported it expires instead.
bool WindowRules::take_announced(const std::string& url, Clock::time_point now) {
  std::erase_if(announced_, [now](const Announced& a) { return now - a.at > kAnnouncedFor; });
  const auto it =
      std::find_if(announced_.begin(), announced_.end(), [&url](const Announced& a) { return a.url == url; });
  if (it == announced_.end()) return false;
  announced_.erase(it);
  return true;
}

void WindowRules::target_gone(const std::string& id) {
  closing_.erase(id);
  handed_on_.erase(id);
}

WindowRules::Request WindowRules::request(const std::string& url, bool top_document) {
  if (is_local(url)) return top_document ? Request::serve_top_document : Request::serve;
  if (!top_document) return Request::go_on;
  // The window shows only the program's own page; other addresses go to the system browser.
  if (moves_.hand_on) moves_.hand_on(url);
  return Request::refuse;
}

// What the request interception cannot pause (about:blank, data: and the like) commits; the window
// then loads its page again where it was, where the bridge answers again, and once that has loaded
// the page is again the only history. The boot page before the first load of the page is ours.
void WindowRules::page_navigated(const std::string& url) {
  current_url_ = url;
  if (is_local(url)) {
    last_local_ = url;
    return;
  }
  if (last_local_.empty()) return;
  history_cleared_ = false;
  if (moves_.bring_back) moves_.bring_back(last_local_);
}

// The page is the window's only history: once it has loaded, the boot page behind it goes, so no way
// of going back leaves the program's own origin.
void WindowRules::page_loaded() {
  if (history_cleared_ || !is_local(current_url_)) return;
  history_cleared_ = true;
  if (moves_.clear_history) moves_.clear_history();
}

}  // namespace vesk::shell
