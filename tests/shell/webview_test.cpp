// The web view's event handling, fed protocol messages as chromium would send them, with what it
// sends back read from its end of the pipe.
#include "shell/webview.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace vesk::shell {
namespace {

using nlohmann::json;

// Joins a WebView to two pipes: the view reads what the test writes to to_view_ and writes
// commands that the test reads from from_view_.
class FakeChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<int, 2> to{};
    std::array<int, 2> from{};
    ASSERT_EQ(::pipe2(to.data(), O_CLOEXEC), 0);
    // Only the end the test reads from is non-blocking, so the read loop in sent() stops on an
    // empty pipe instead of hanging.
    ASSERT_EQ(::pipe2(from.data(), O_CLOEXEC | O_NONBLOCK), 0);
    to_view_ = to[1];
    from_view_ = from[0];
    // Pipes are connected before start, which already sends the first commands.
    view_.connect(to[0], from[1]);
    WebView::Handlers handlers;
    // Records every address the view hands on, so tests can check which messages led to a hand-on.
    handlers.on_outside_address = [this](const std::string& url) { handed_on_.push_back(url); };
    view_.start(std::move(handlers), [](Result<void>) {});
  }
  void TearDown() override {
    ::close(to_view_);
    ::close(from_view_);
  }

  // Every command the web view has written since the last look.
  std::vector<json> sent() {
    // Each round needs restart because poll leaves the context stopped once it runs out of work;
    // several rounds let writes queued by an earlier round's handlers finish.
    for (int i = 0; i < 3; ++i) {
      io_.restart();
      io_.poll();
    }
    std::array<char, 4096> chunk{};
    // The loop ends on 0 or -1, and -1 with EAGAIN is the normal end on an empty non-blocking
    // pipe.
    for (ssize_t n = 0; (n = ::read(from_view_, chunk.data(), chunk.size())) > 0;)
      pending_.append(chunk.data(), n);
    std::vector<json> out;
    // Commands end with a NUL byte; a partly read command stays in pending_ until the next call
    // completes it.
    for (auto end = pending_.find('\0'); end != std::string::npos; end = pending_.find('\0')) {
      out.push_back(json::parse(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
    }
    return out;
  }
  // Returns the first command with that method, or null; the pointer points into `commands`, so
  // that vector must outlive its use.
  static const json* find(const std::vector<json>& commands, std::string_view method) {
    for (const json& c : commands) {
      if (c.value("method", "") == method) return &c;
    }
    return nullptr;
  }

  // Declared before view_ on purpose: members are built in declaration order, and view_ is built
  // from io_, context_ and window_.
  boost::asio::io_context io_;
  config::AppContext context_ = config::build_app_context(config::AssetTable(config::builtin_assets()));
  config::WindowConfig window_;
  WebView view_{io_, context_, window_};
  int to_view_ = -1;
  int from_view_ = -1;
  std::string pending_;
  std::vector<std::string> handed_on_;
};

TEST_F(FakeChromium, MessagesOfAnUnexpectedShapeAreSkippedAndTheNextOneIsHandled) {
  // Starting the view sends Target.getTargets.
  ASSERT_NE(find(sent(), "Target.getTargets"), nullptr);
  for (
      const char* text : {
          "not json",
          "[1,2]",
          R"({"method":7})",
          R"({"method":"Page.windowOpen","params":[]})",
          R"({"method":"Page.windowOpen","params":{"url":5}})",
          R"({"method":"Page.windowOpen","sessionId":5,"params":{"url":"https://example.test/s"}})",
          R"({"method":"Page.frameNavigated","params":{"frame":"x"}})",
          R"({"method":"Page.frameNavigated","params":{"frame":{"url":null}}})",
          R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":"1"}}})",
          R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"auxData":5,"origin":3}}})",
          R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":"x"}})",
          R"({"method":"Runtime.bindingCalled","params":{"name":"__veskBridge","executionContextId":"1","payload":"{}"}})",
          R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":1,"type":"page"}}})",
          R"({"method":"Target.targetInfoChanged","params":{"targetInfo":"page"}})",
          R"({"method":"Target.targetDestroyed","params":{}})",
          R"({"method":"Target.detachedFromTarget","params":{"sessionId":[]}})",
          R"({"method":"Fetch.requestPaused","params":{"requestId":"1","request":{"url":{}}}})",
          R"({"method":"Fetch.requestPaused","params":{"requestId":2,"request":{"url":"http://vesk.localhost/"}}})",
          R"({"id":"1","result":{}})",
          R"({"id":1,"result":{"targetInfos":[{"type":"page","targetId":5}]}})",
          R"({"id":99,"error":"no such call"})",
      }) {
    // Each malformed message must be skipped without an exception, and sent() must still parse
    // whatever the view writes afterwards.
    EXPECT_NO_THROW(view_.receive(text)) << text;
    EXPECT_NO_THROW(sent()) << text;
  }
  // Not even the windowOpen with a valid url but a numeric sessionId was handed on.
  EXPECT_TRUE(handed_on_.empty());
  // The same view still handles a well-formed message after all the bad ones.
  view_.receive(R"({"method":"Page.windowOpen","params":{"url":"https://example.test/popup"}})");
  EXPECT_EQ(handed_on_, std::vector<std::string>{"https://example.test/popup"});
}

// The page's routes are fragments: where it comes back to keeps the room.
TEST_F(FakeChromium, ANavigationAwayLoadsThePageAgainWhereItWas) {
  const auto started = sent();
  const json* targets = find(started, "Target.getTargets");
  ASSERT_NE(targets, nullptr);
  // The reply carries the getTargets command's own id, which is how the view matches it, and names
  // page target T.
  view_.receive(json{{"id", (*targets)["id"]},
                     {"result", json::parse(R"({"targetInfos":[{"type":"page","targetId":"T"}]})")}}
                    .dump());
  ASSERT_NE(find(sent(), "Target.attachToTarget"), nullptr);
  view_.receive(
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"http://vesk.localhost/index.html"}}})");
  // parentId marks F as a child frame, so its move to about:blank must not cause a reload.
  view_.receive(
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F","parentId":"T","url":"about:blank"}}})");
  EXPECT_EQ(find(sent(), "Page.navigate"), nullptr) << "a child frame's navigation is not the window's";

  // The top frame left the page, so the view navigates back to the last page address it saw.
  view_.receive(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"about:blank"}}})");
  auto commands = sent();
  const json* load = find(commands, "Page.navigate");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ((*load)["params"]["url"], "http://vesk.localhost/index.html");

  view_.receive(
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"http://vesk.localhost/index.html","urlFragment":"#a-b"}}})");
  view_.receive(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"data:text/html,x"}}})");
  commands = sent();
  load = find(commands, "Page.navigate");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ((*load)["params"]["url"], "http://vesk.localhost/index.html#a-b");

  view_.receive(
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"http://vesk.localhost/index.html"}}})");
  // A move within the document replaces the remembered address, so the later reload goes to #c-d
  // rather than the bare page.
  view_.receive(
      R"({"method":"Page.navigatedWithinDocument","params":{"frameId":"T","url":"http://vesk.localhost/index.html#c-d"}})");
  view_.receive(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"T","url":"about:blank"}}})");
  commands = sent();
  load = find(commands, "Page.navigate");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ((*load)["params"]["url"], "http://vesk.localhost/index.html#c-d");
}

}  // namespace
}  // namespace vesk::shell
