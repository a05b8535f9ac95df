// How the desktop program ends, over a stand-in chromium: whatever a handler throws, however the
// page goes and whatever still runs on the pools, the exit hook runs, every recording is finished,
// and no launch is taken once the program has started to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_app.hpp"
#include "main/intake.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/sources.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesk;
using nlohmann::json;

using test::end_when;
using test::kLimit;
using test::Poll;

class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kLimit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// An encoder that writes nothing; finishing runs `on_finish` first and is then noted.
class FakeEncoder : public recorder::VideoEncoder {
 public:
  FakeEncoder(std::atomic<bool>& finished, std::function<void()> on_finish)
      : finished_(finished), on_finish_(std::move(on_finish)) {}
  Result<void> send_frame(const recorder::Frame&) override { return {}; }
  Result<void> audio_input(std::span<const std::uint8_t>) override { return {}; }
  Result<void> finish() override {
    if (on_finish_) on_finish_();
    finished_ = true;
    return {};
  }

 private:
  std::atomic<bool>& finished_;
  std::function<void()> on_finish_;
};

std::unique_ptr<recorder::Recording> fake_recording(const fs::path& path, std::atomic<bool>& finished,
                                                    std::function<void()> on_finish = {}) {
  auto r = std::make_unique<recorder::Recording>();
  r->shared = std::make_shared<recorder::Shared>();
  r->shared->encoder = std::make_unique<FakeEncoder>(finished, std::move(on_finish));
  r->path = path;
  r->name = path.filename().string();
  return r;
}

struct Answer {
  bool ok = false;
  std::string value;
};

// A page call as the bridge makes it, its answer kept in `out`.
struct Call {
  std::mutex mutex;
  std::optional<Answer> out;

  void send(shell::App& app, std::string cmd, json body) {
    shell::Invoke c;
    c.cmd = std::move(cmd);
    c.body = std::move(body);
    c.app = &app;
    c.responder = shell::Responder([this](bool ok, std::string v) {
      const std::lock_guard lock(mutex);
      out = Answer{ok, std::move(v)};
    });
    ASSERT_TRUE(host::command_handler(c));
  }
  std::optional<Answer> answer() {
    const std::lock_guard lock(mutex);
    return out;
  }
};

// Whether a signal sent to this process has been taken by a thread (handled, or the process is gone).
bool delivered(int sig) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, sig) == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

using Ending = test::FakeApp;

TEST_F(Ending, MalformedMessagesAndAFailingHandlerStillEndInTheExitHook) {
  std::atomic<bool> finished{false};
  shell::Builder b;
  b.setup([&](shell::App& app) -> Result<void> {
    app.state<recorder::RecState>().active = fake_recording(root_ / "a.mp4", finished);
    app.on_window_thread([] { throw std::runtime_error("a handler that fails"); });
    // The stand-in answers with messages of every wrong shape, then closes its pipe.
    app.window("main")->evaluate("vesk-fake:malformed");
    return {};
  });
  auto app = build(b);
  ASSERT_TRUE(app);
  run(*app);
  EXPECT_TRUE(finished) << "the running recording was finished at exit";
}

TEST_F(Ending, ARecordingStartStillQueuedWhenTheLoopEndsIsRefused) {
  const auto sources = recorder::list_sources();
  ASSERT_FALSE(sources.empty()) << "needs a display";
  Gate hook_ran;
  Call start;
  shell::Builder b;
  b.setup([&](shell::App& app) -> Result<void> {
    // Every task worker is busy until the exit hook has run, so the start waits in the queue.
    for (int i = 0; i < 64; ++i) app.spawn([&hook_ran] { hook_ran.wait(); });
    start.send(app, "rec_start",
               json{{"args", {{"id", sources[0].id}, {"fps", 30U}, {"systemAudio", false}, {"mic", false}}}});
    app.exit();
    return {};
  });
  auto app = build(b);
  ASSERT_TRUE(app);
  run(*app, [&] { hook_ran.open(); });
  app.reset();
  const auto answer = start.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, json("The program is closing.").dump());
  const auto videos = root_ / "home" / "Videos" / "vesk chat";
  EXPECT_TRUE(!fs::exists(videos) || fs::is_empty(videos)) << "no file was left behind";
}

TEST_F(Ending, SignalsDuringAStopStillFinishingOnThePoolAreHandled) {
  Gate hook_ran;
  std::atomic<bool> finished{false};
  std::atomic<bool> signals_taken{true};
  // Finishing goes on past the exit hook and meets a SIGTERM and a SIGHUP.
  auto on_finish = [&] {
    EXPECT_TRUE(hook_ran.wait());
    for (const int sig : {SIGTERM, SIGHUP}) {
      ::kill(::getpid(), sig);
      if (!delivered(sig)) signals_taken = false;
    }
  };
  Call stop;
  shell::Builder b;
  b.setup([&](shell::App& app) -> Result<void> {
    auto& state = app.state<recorder::RecState>();
    state.active = fake_recording(root_ / "a.mp4", finished, on_finish);
    stop.send(app, "rec_stop", json::object());
    end_when(app, [&state] {
      const std::lock_guard lock(state.mutex);
      return !state.active;
    });
    return {};
  });
  auto app = build(b);
  ASSERT_TRUE(app);
  run(*app, [&] { hook_ran.open(); });
  EXPECT_TRUE(finished) << "the run ended before the finishing on the pool";
  EXPECT_TRUE(signals_taken);
  app.reset();
  const auto answer = stop.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->value;
}

TEST_F(Ending, LaunchesAreNoLongerTakenOnceThePageHasGone) {
  const auto socket = root_ / "run" / "vesk-chat" / "instance.sock";
  std::shared_ptr<Poll> stopped;
  shell::Builder b;
  b.service(host::single_instance_service({"vesk-chat"}));
  b.setup([&](shell::App& app) -> Result<void> {
    EXPECT_TRUE(fs::exists(socket));
    app.window("main")->evaluate("vesk-fake:page-gone");
    stopped = end_when(app, [&] { return !fs::exists(socket); });
    return {};
  });
  auto app = build(b);
  ASSERT_TRUE(app);
  run(*app);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->held) << "still taking launches after the page went";
}

}  // namespace
