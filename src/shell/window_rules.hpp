// The rules that keep the window showing its own page and nothing else: every other page target is
// closed, a web address it shows goes to the system browser (once), a top-level navigation away from
// the page's origin is refused or brought back, and once the page has loaded it is the only history.
// The rules decide; the web view carries their moves out over the protocol.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/local_origin.hpp"

namespace vesk::shell {

bool is_http(std::string_view url);

// How long an address that the page opened a window for waits for that window's target to report
// it. A popup that is closed before it reports its address must not swallow a later window's.
inline constexpr std::chrono::milliseconds kAnnouncedFor{5000};

class WindowRules {
 public:
  using Clock = std::chrono::steady_clock;
  struct Moves {
    std::function<void(const std::string& target)> close_target;
    // An address the window will not show, for the system browser.
    std::function<void(const std::string& url)> hand_on;
    std::function<void()> clear_history;
    // Load the page again at `url`, after the window committed to another address.
    std::function<void(const std::string& url)> bring_back;
  };
  enum class Request { serve, serve_top_document, refuse, go_on };

  explicit WindowRules(Moves moves) : moves_(std::move(moves)) {}

  // Our own page target; others are foreign. Until it is known, no target is policed.
  void set_page(std::string target) { page_ = std::move(target); }
  const std::string& page() const { return page_; }

  // The page asked for a new window (window.open): its web address goes out now, before chromium
  // has told which target the window is.
  void window_opened(const std::string& url, Clock::time_point now);
  // A target was created or changed.
  void target_reported(const std::string& id, std::string_view type, const std::string& url,
                       Clock::time_point now);
  void target_gone(const std::string& id);

  // A paused request: ours are served (a top document after its permissions are set), a top-level
  // document elsewhere is refused and its address handed on, anything else goes on.
  Request request(const std::string& url, bool top_document);
  // The page target's main frame committed to `url` (with its fragment), or moved within its document.
  void page_navigated(const std::string& url);
  // The page target's load event.
  void page_loaded();

  const std::string& current_url() const { return current_url_; }

 private:
  struct Announced {
    std::string url;
    Clock::time_point at;
  };
  bool take_announced(const std::string& url, Clock::time_point now);

  Moves moves_;
  std::string page_;
  std::string current_url_;
  std::string last_local_;
  bool history_cleared_ = false;
  std::set<std::string> closing_;    // foreign targets we asked to close
  std::set<std::string> handed_on_;  // of those, the ones whose address went to the system browser
  std::deque<Announced> announced_;
};

}  // namespace vesk::shell
