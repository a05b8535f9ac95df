/*
 * Tests WindowRules through a Window fixture whose Moves callbacks write each requested action as
 * a short text, so a test feeds reports and compares the list that take() returns. Time is passed
 * in as a Clock::time_point, so tests step w.now forward by fixed amounts instead of sleeping. The
 * cases cover closing foreign page targets and handing their address out once, doing nothing
 * before the page id is known, announced addresses being used up or expiring after kAnnouncedFor,
 * request decisions, and bringing the page back and clearing history after loads.
 */
#include "shell/window_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;
using Clock = WindowRules::Clock;

// Notes every move the rules ask for, in order, as short texts.
struct Window {
  std::vector<std::string> moves;
  // Designated initializers must follow the order in which Moves declares its members.
  WindowRules rules{WindowRules::Moves{
      .close_target = [this](const std::string& id) { moves.push_back("close " + id); },
      .hand_on = [this](const std::string& url) { moves.push_back("open " + url); },
      .clear_history = [this] { moves.push_back("clear history"); },
      .bring_back = [this](const std::string& url) { moves.push_back("bring back " + url); },
  }};
  // A zero time point; tests add offsets such as kAnnouncedFor to it.
  Clock::time_point now{};

  // Reports from the target whose id is "page" count as our own page and are left alone.
  Window() { rules.set_page("page"); }
  // Returns the moves so far and leaves the list empty for the next check.
  std::vector<std::string> take() { return std::exchange(moves, {}); }
};

TEST(WindowRules, ForeignTargetsCloseOnceAndTheirAddressGoesOutOnce) {
  Window w;
  w.rules.target_reported("page", "page", "http://vesk.localhost/", w.now);
  w.rules.target_reported("worker", "service_worker", "https://example.test/", w.now);
  EXPECT_EQ(w.take(), std::vector<std::string>{}) << "our page and other kinds of target are left alone";

  // Over three reports from "tab" it is closed once and its address goes out once; the report with
  // no address hands nothing out.
  w.rules.target_reported("tab", "page", "", w.now);
  w.rules.target_reported("tab", "page", "https://example.test/a", w.now);
  w.rules.target_reported("tab", "page", "https://example.test/a", w.now);
  // A page on our own host or a file address is closed but never handed on.
  w.rules.target_reported("local", "page", "http://vesk.localhost/", w.now);
  w.rules.target_reported("file", "page", "file:///etc/passwd", w.now);
  EXPECT_EQ(w.take(), (std::vector<std::string>{"close tab", "open https://example.test/a", "close local",
                                                "close file"}));

  // A target id that chromium reuses after it went counts as new.
  w.rules.target_gone("tab");
  w.rules.target_reported("tab", "page", "https://example.test/a", w.now);
  EXPECT_EQ(w.take(), (std::vector<std::string>{"close tab", "open https://example.test/a"}));
}

TEST(WindowRules, NoTargetIsPolicedBeforeThePageIsKnown) {
  Window w;
  // An empty page id turns off all policing of targets.
  w.rules.set_page("");
  w.rules.target_reported("tab", "page", "https://example.test/a", w.now);
  EXPECT_TRUE(w.take().empty());
}

TEST(WindowRules, AnOpenedWindowsAddressGoesOutOnceThoughItsTargetReportsIt) {
  Window w;
  // Only the outside https address is handed on; our own host and javascript: are not.
  w.rules.window_opened("https://example.test/popup", w.now);
  w.rules.window_opened("http://vesk.localhost/x", w.now);
  w.rules.window_opened("javascript:void(0)", w.now);
  // The popup's report 100ms later uses up the announcement, so it is closed without a second
  // hand-on.
  w.rules.target_reported("popup", "page", "https://example.test/popup", w.now + 100ms);
  EXPECT_EQ(w.take(), (std::vector<std::string>{"open https://example.test/popup", "close popup"}));
  // The entry was taken: the next window with that address is handed on again.
  w.rules.target_reported("tab", "page", "https://example.test/popup", w.now + 200ms);
  EXPECT_EQ(w.take(), (std::vector<std::string>{"close tab", "open https://example.test/popup"}));
}

TEST(WindowRules, AnAnnouncedAddressWhosePopupClosedFirstExpires) {
  Window w;
  w.rules.window_opened("https://example.test/popup", w.now);
  // Closed before it reported the address: the entry is left over.
  w.rules.target_reported("popup", "page", "about:blank", w.now);
  w.rules.target_gone("popup");
  w.take();
  // One millisecond past kAnnouncedFor the left-over entry no longer counts, so the address is
  // handed on again.
  w.rules.target_reported("tab", "page", "https://example.test/popup", w.now + kAnnouncedFor + 1ms);
  EXPECT_EQ(w.take(), (std::vector<std::string>{"close tab", "open https://example.test/popup"}));
}

TEST(WindowRules, RequestsServeOursAndRefuseOtherTopDocuments) {
  struct Case {
    const char* url;
    bool top;
    WindowRules::Request want;
    bool handed_on;
  };
  // The last case shows that the host must match exactly: a name that only starts with
  // vesk.localhost counts as foreign.
  const Case cases[] = {
      {"http://vesk.localhost/index.html", true, WindowRules::Request::serve_top_document, false},
      {"http://vesk.localhost/js/app.js", false, WindowRules::Request::serve, false},
      {"https://example.test/", true, WindowRules::Request::refuse, true},
      {"https://example.test/frame", false, WindowRules::Request::go_on, false},
      {"http://vesk.localhost.evil.test/", true, WindowRules::Request::refuse, true},
  };
  for (const Case& c : cases) {
    // A fresh Window for each case, so take() shows only that case's moves.
    Window w;
    EXPECT_EQ(w.rules.request(c.url, c.top), c.want) << c.url;
    EXPECT_EQ(w.take(), c.handed_on ? std::vector<std::string>{std::string("open ") + c.url}
                                    : std::vector<std::string>{})
        << c.url;
  }
}

TEST(WindowRules, ANavigationAwayFromThePageIsBroughtBackOnceThePageHasBeenShown) {
  Window w;
  w.rules.page_navigated("data:text/html,boot");
  w.rules.page_loaded();
  EXPECT_TRUE(w.take().empty()) << "the boot page is ours, and its history stays until the page loads";

  // After the first load of our page history is cleared once; the second page_loaded adds nothing.
  w.rules.page_navigated("http://vesk.localhost/index.html");
  w.rules.page_loaded();
  w.rules.page_loaded();
  EXPECT_EQ(w.take(), std::vector<std::string>{"clear history"});

  w.rules.page_navigated("http://vesk.localhost/index.html#a-b-c-d");
  for (const char* away :
       {"about:blank", "data:text/html,x", "file:///tmp/", "chrome-error://chromewebdata/"}) {
    // Each away address, tried in turn, brings back the last page address, fragment included.
    w.rules.page_navigated(away);
    EXPECT_EQ(w.take(), std::vector<std::string>{"bring back http://vesk.localhost/index.html#a-b-c-d"})
        << away;
  }
  // The address it went to stays in the history until the page has loaded again.
  w.rules.page_loaded();
  EXPECT_TRUE(w.take().empty());
  w.rules.page_navigated("http://vesk.localhost/index.html#a-b-c-d");
  w.rules.page_loaded();
  w.rules.page_loaded();
  EXPECT_EQ(w.take(), std::vector<std::string>{"clear history"});
}

}  // namespace
}  // namespace vesk::shell
