/*
 * Tests three startup helpers. The first is the permission gate, which lets the app's own local
 * page use the microphone and camera. The second is the exact argument check for the recorder
 * self-test. The third builds the configuration context on a separate thread with a stack size of
 * its own. DefaultStack lowers the process-wide default thread stack for one test and restores it
 * on destruction, so an 8 MiB stack there must have been requested. Anything thrown while building
 * must come back as an ok result with no value.
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace {

using vesk::host::is_self_test;
using vesk::host::local_origin_gate;
using vesk::shell::PermissionAnswer;
using vesk::shell::PermissionKind;

TEST(LocalOriginGate, MicrophoneAndCameraForTheOwnPageAndLocalhostOnly) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"http://vesk.localhost/index.html", true},
      {"http://vesk.localhost", true},
      {"http://VESK.localhost/#room", true},
      {"http://vesk.localhost:8080/", true},
      {"https://vesk.localhost/", true},
      {"http://localhost:5173/", true},
      {"http://localhost/", true},
      {"ws://user@localhost:1/x", true},
      {"foo://localhost/", true},
      {"foo://LOCALHOST/", false},
      {"http://localhost./", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]/", false},
      {"http://evil.vesk.localhost/", false},
      {"http://app.localhost/", false},
      {"http://vesk.localhost.evil.test/", false},
      {"http://user@evil.test/?http://vesk.localhost/", false},
      {"file:///localhost", false},
      {"file://localhost/index.html", false},  // the URL parser leaves a file URL no host "localhost"
      {"FILE://LocalHost/x", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    // An own origin gets allow and anything else gets fallback, never a refusal.
    for (const PermissionKind kind : {PermissionKind::microphone, PermissionKind::camera}) {
      EXPECT_EQ(local_origin_gate(c.url, kind), c.own ? PermissionAnswer::allow : PermissionAnswer::fallback)
          << c.url;
    }
  }
}

TEST(LocalOriginGate, OtherKindsKeepTheDefaultAndNothingIsRefused) {
  for (const PermissionKind kind :
       {PermissionKind::geolocation, PermissionKind::notifications, PermissionKind::clipboard_read,
        PermissionKind::midi_sysex, PermissionKind::local_fonts, PermissionKind::autoplay,
        PermissionKind::other}) {
    // The app's own page still gets fallback for every kind other than microphone and camera.
    EXPECT_EQ(local_origin_gate("http://vesk.localhost/index.html", kind), PermissionAnswer::fallback);
  }
}

TEST(CommandLine, SelfTestOnlyWithTheExactOptionAndTwoTexts) {
  using Args = std::vector<const char*>;
  // args.data() is passed as argv with argc taken from the vector's size, and no trailing null
  // pointer is appended.
  const auto check = [](Args args) { return is_self_test(static_cast<int>(args.size()), args.data()); };
  EXPECT_TRUE(check({"vesk-chat", "--self-test-recorder", "/tmp/x", "quick"}));
  // Empty texts still pass, since only the option and the count of four arguments decide.
  EXPECT_TRUE(check({"vesk-chat", "--self-test-recorder", "", ""}));
  EXPECT_FALSE(check({"vesk-chat"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder", "/tmp/x"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder", "/tmp/x", "quick", "more"}));
  // Case, a trailing space and the option's position each make the check fail.
  EXPECT_FALSE(check({"vesk-chat", "--Self-Test-Recorder", "/tmp/x", "quick"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder ", "/tmp/x", "quick"}));
  EXPECT_FALSE(check({"vesk-chat", "/tmp/x", "--self-test-recorder", "quick"}));
}

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

std::size_t own_stack_size() {
  pthread_attr_t attr;
  // Returns 0 when the attributes cannot be read, which then fails the 8 MiB expectation instead
  // of crashing.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// Threads made without a size of their own get this one while the object lives.
class DefaultStack {
 public:
  explicit DefaultStack(std::size_t size) {
    // The old default is kept in old_ so the destructor can restore it and then release it.
    pthread_getattr_default_np(&old_);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  ~DefaultStack() {
    pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
  }
  DefaultStack(const DefaultStack&) = delete;
  DefaultStack& operator=(const DefaultStack&) = delete;

 private:
  // Holds the default attributes saved at construction until the destructor restores them.
  pthread_attr_t old_{};
};

TEST(Configuration, IsBuiltOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  // The usual default is 8 MiB too; a smaller one shows that the size is asked for, not inherited.
  const DefaultStack small(std::size_t{2} * kMiB);
  const pthread_t caller = pthread_self();
  bool elsewhere = false;
  std::size_t stack = 0;
  // The lambda writes caller locals by reference, which are read only after the call returns, so
  // the build must have finished by then.
  auto ctx = vesk::host::build_context_on_big_stack([&] {
    elsewhere = pthread_equal(pthread_self(), caller) == 0;
    stack = own_stack_size();
    return vesk::host::builtin_context();
  });
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_TRUE(ctx->has_value());
  EXPECT_TRUE(elsewhere) << "built on the caller's thread";
  // 8 MiB against the 2 MiB default set above shows that the size was explicitly requested.
  EXPECT_EQ(stack, 8 * kMiB);
  EXPECT_NE((*ctx)->window("main"), nullptr);
  EXPECT_TRUE((*ctx)->assets.get("/index.html").has_value());
}

// Whatever the building throws, the caller hears of a failure (and the program ends with its own
// exit code), rather than the process aborting.
TEST(Configuration, AnythingThrownWhileBuildingIsAFailure) {
  // One builder throws a std::exception and the other throws a bare int, so both standard and
  // non-standard throws are covered.
  const std::vector<std::function<vesk::config::AppContext()>> failing = {
      []() -> vesk::config::AppContext { throw std::runtime_error("no page"); },
      []() -> vesk::config::AppContext { throw 42; },
  };
  for (const auto& build : failing) {
    auto ctx = vesk::host::build_context_on_big_stack(build);
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_FALSE(ctx->has_value());
  }
}

}  // namespace
