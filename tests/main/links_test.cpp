// The app-link queue, and links as the program takes them in over a stand-in chromium: the start-up
// link, and later launches while the program starts.
#include "main/links.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../shell/waiting_launches.hpp"
#include "fake_app.hpp"
#include "main/intake.hpp"
#include "shell/single_instance.hpp"

namespace {

namespace fs = std::filesystem;
namespace links = vesk::links;
using namespace vesk;
using shell::SingleInstance;
using test::end_when;
using test::Poll;

std::string link_of_size(std::size_t bytes) {
  std::string link = "vesk-chat://join?s=x#";
  link.resize(bytes, 'a');
  return link;
}

TEST(AppLinks, PrefixAndLengthDecide) {
  struct Case {
    std::string link;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"vesk-chat:", true},
      {"vesk-chat://join?s=http%3A%2F%2F127.0.0.1%3A8080#alpha-bravo-charlie-delta", true},
      {link_of_size(2048), true},
      {link_of_size(2049), false},
      {"VESK-CHAT://join#code", false},
      {"Vesk-chat://join#code", false},
      {"vesk-chat", false},
      {"vesk-chat//join", false},
      {" vesk-chat://join", false},
      {"https://example.test/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    links::Pending pending;
    EXPECT_EQ(links::queue_link(pending, c.link), c.passes) << c.link.substr(0, 40);
    auto taken = links::take_links(pending);
    EXPECT_EQ(taken.size(), c.passes ? 1U : 0U) << c.link.substr(0, 40);
    if (c.passes && !taken.empty()) {
      EXPECT_EQ(taken.front(), c.link);
    }
  }
}

TEST(AppLinks, NinthLinkRaisesButIsNotKept) {
  links::Pending pending;
  for (int i = 1; i <= 9; ++i) {
    // Every link that passes asks for the window and the nudge, also the one that finds the queue full.
    EXPECT_TRUE(links::queue_link(pending, "vesk-chat://join#" + std::to_string(i)));
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back("vesk-chat://join#" + std::to_string(i));
  EXPECT_EQ(links::take_links(pending), expected);
  EXPECT_TRUE(links::take_links(pending).empty());

  // Taking makes room again.
  EXPECT_TRUE(links::queue_link(pending, "vesk-chat://join#10"));
  EXPECT_EQ(links::take_links(pending), std::vector<std::string>{"vesk-chat://join#10"});
}

// A launch's link is read as a URL: the scheme in any case, and what is handed on is the URL's
// serialisation, as the page would have it from a URL parser.
TEST(AppLinks, LaunchArgumentsCarryOneLinkReadAsAUrl) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string arg;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"vesk-chat://join?s=http%3A%2F%2F127.0.0.1%3A8080#orbit-maple-sugar-velvet",
       "vesk-chat://join?s=http%3A%2F%2F127.0.0.1%3A8080#orbit-maple-sugar-velvet"},
      {"VESK-CHAT://join?s=x#code", "vesk-chat://join?s=x#code"},
      {"Vesk-Chat:join#code", "vesk-chat:join#code"},
      {"vesk-chat:", "vesk-chat:"},
      // What a parser mends: blanks around, line breaks inside, blanks and quotes in the parts,
      // dot segments, a port's leading zeros; the host keeps its case.
      {" vesk-chat://join#x\n", "vesk-chat://join#x"},
      {"vesk-chat://jo\nin?s=x", "vesk-chat://join?s=x"},
      {"vesk-chat://join?s=a b\"c#orbit maple`", "vesk-chat://join?s=a%20b%22c#orbit%20maple%60"},
      {"vesk-chat://Join/./a/../b?x#y", "vesk-chat://Join/b?x#y"},
      {"vesk-chat://join:0080", "vesk-chat://join:80"},
      {"vesk-chat://ada:pa:ss@join", "vesk-chat://ada:pa%3Ass@join"},
      {"vesk-chat://[0:0:0:0:0:0:0:1]/", "vesk-chat://[::1]/"},
      {"vesk-chat:/.//x", "vesk-chat:/.//x"},
      {"vesk-chat:caf\xc3\xa9#\x7f", "vesk-chat:caf%C3%A9#%7F"},
      // No URL, or not ours.
      {"vesk-chat://join:80x", std::nullopt},
      {"vesk-chat://jo in", std::nullopt},
      {"vesk-chat://:80", std::nullopt},
      {"vesk-chat://ada@", std::nullopt},
      {"vesk-chat://[::1", std::nullopt},
      {"vesk-chat", std::nullopt},
      {"vesk-chat//join", std::nullopt},
      {"vesk-chats://join", std::nullopt},
      {"https://example.test/#x", std::nullopt},
      {"--flag", std::nullopt},
      {"room words", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", c.arg}), c.link) << c.arg;
  }
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "vesk-chat://a", "vesk-chat://b"}), std::nullopt);

  // The length is the serialisation's: blanks that become "%20" can make a link too long.
  const std::string spaced = "vesk-chat://join#" + std::string(2000, ' ') + "x";
  const auto grown = links::link_in_args(Args{"/usr/bin/vesk-chat", spaced});
  ASSERT_TRUE(grown);
  links::Pending pending;
  EXPECT_FALSE(links::queue_link(pending, *grown));
}

using Intake = test::FakeApp;

TEST_F(Intake, TheStartUpLinkRaisesTheWindowAndNudgesThePage) {
  const std::string link = "vesk-chat://join?s=x#abandon-ability-able-about";
  std::shared_ptr<Poll> told;
  shell::Builder b;
  b.setup([&](shell::App& app) -> Result<void> {
    (void)host::on_setup(app, {"vesk-chat", link});
    told = end_when(app, [&] {
      const std::string seen = commands();
      return seen.find("Runtime.evaluate " + std::string(links::kNudgeScript)) != std::string::npos &&
             seen.find("Page.bringToFront") != std::string::npos;
    });
    return {};
  });
  auto app = build(b);
  ASSERT_TRUE(app);
  run(*app);
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->held) << commands();
  EXPECT_EQ(links::take_links(app->state<links::Pending>()), std::vector<std::string>{link});
}

// Polls `condition` from a thread of its own, then runs `then`; after the limit it runs `then`
// anyway, so that a test that fails still ends.
std::jthread when(std::function<bool()> condition, std::function<void()> then) {
  return std::jthread([condition = std::move(condition), then = std::move(then)] {
    const auto deadline = std::chrono::steady_clock::now() + test::kLimit;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    then();
  });
}

// A later launch of the program, on a thread of its own, made once the program under test starts.
class LaterLaunch {
 public:
  LaterLaunch(std::function<bool()> starting, std::vector<std::string> args)
      : thread_(when(std::move(starting), [this, args = std::move(args)] {
          boost::asio::io_context io;
          SingleInstance instance(io, "vesk-chat",
                                  [](const std::vector<std::string>&, const std::string&) {});
          auto role = instance.start(args);
          const std::lock_guard lock(mutex_);
          role_ = role ? std::optional(*role) : std::nullopt;
          error_ = role ? "" : role.error();
          answered_ = true;
        })) {}

  // Its answer: handed over, or the first itself (none while it waits, or when it failed).
  std::optional<SingleInstance::Role> role() {
    const std::lock_guard lock(mutex_);
    return role_;
  }
  bool answered() {
    const std::lock_guard lock(mutex_);
    return answered_;
  }
  std::string error() {
    const std::lock_guard lock(mutex_);
    return error_;
  }
  void join() { thread_.join(); }

 private:
  std::mutex mutex_;
  std::optional<SingleInstance::Role> role_;
  std::string error_;
  bool answered_ = false;
  std::jthread thread_;
};

const std::string kStartLink = "vesk-chat://join?s=x#abandon-ability-able-about";
const std::string kLaterLink = "vesk-chat://join?s=x#absent-absorb-abstract-absurd";

// The program, started for kStartLink over a stand-in whose start is held, while a later launch for
// kLaterLink comes in. The start goes on (`word` "go") or the stand-in dies ("fail") once the later
// launch has been taken, or waits for a program that does not answer yet.
class StartUp : public test::FakeApp {
 protected:
  void SetUp() override {
    FakeApp::SetUp();
    ::setenv("VESK_FAKE_HOLD", (root_ / "hold").c_str(), 1);
    builder_.service(host::single_instance_service(args_));
  }
  void TearDown() override {
    if (release_.joinable()) release_.join();
    later_.reset();
    FakeApp::TearDown();
  }

  void start_later_launch(const std::string& word) {
    const fs::path folder = root_ / "run" / "vesk-chat";
    later_.emplace([this] { return commands().find("Target.getTargets") != std::string::npos; },
                   std::vector<std::string>{"vesk-chat", kLaterLink});
    release_ =
        when([this, folder] { return later_->answered() || test::waiting_on(folder / "instance.sock") > 0; },
             [this, word] { std::ofstream(root_ / "hold") << word; });
  }

  const std::vector<std::string> args_{"vesk-chat", kStartLink};
  shell::Builder builder_;
  std::optional<LaterLaunch> later_;
  std::jthread release_;
};

// The page opens links in order and the last one wins: the link the user opened while the program
// was starting must come after the one that started it.
TEST_F(StartUp, ALinkHandedOverWhileStartingComesAfterTheStartUpLink) {
  std::shared_ptr<Poll> taken;
  builder_.setup([&](shell::App& app) -> Result<void> {
    auto set_up = host::on_setup(app, args_);
    taken = end_when(app, [this] { return later_->answered(); });
    return set_up;
  });
  start_later_launch("go");
  auto app = build(builder_);
  ASSERT_TRUE(app);
  run(*app);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->held) << "the later launch was not taken: " << later_->error();
  EXPECT_EQ(later_->role(), SingleInstance::Role::handed_over);
  EXPECT_EQ(links::take_links(app->state<links::Pending>()),
            (std::vector<std::string>{kStartLink, kLaterLink}));
}

// A launch that was told its link was taken has ended; were the program then not to start, the link
// would be lost. Such a launch waits instead, and is the program itself once this one has failed.
TEST_F(StartUp, ALaunchWhileTheStartFailsIsNotTakenAndBecomesTheProgram) {
  start_later_launch("fail");
  EXPECT_FALSE(try_build(builder_)) << "the stand-in died while starting";
  later_->join();
  EXPECT_EQ(later_->role(), SingleInstance::Role::first) << later_->error();
}

}  // namespace
