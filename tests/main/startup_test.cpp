#include "main/startup.hpp"

#include <gtest/gtest.h>

namespace {

using vesk::host::is_self_test;
using vesk::host::local_origin_gate;
using vesk::shell::PermissionAnswer;
using vesk::shell::PermissionKind;

TEST(LocalOriginGate, MicrophoneAndCameraForTheOwnOriginOnly) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"http://vesk.localhost/index.html", true},
      {"http://vesk.localhost/", true},
      {"http://vesk.localhost", true},
      {"http://VESK.localhost/#room", true},
      {"http://vesk.localhost:80/", true},
      {"http://vesk.localhost:8080/", false},
      {"https://vesk.localhost/", false},
      {"http://localhost:5173/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]/", false},
      {"http://evil.vesk.localhost/", false},
      {"http://vesk.localhost.evil.test/", false},
      {"http://user@evil.test/?http://vesk.localhost/", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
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
    EXPECT_EQ(local_origin_gate("http://vesk.localhost/index.html", kind), PermissionAnswer::fallback);
  }
}

TEST(CommandLine, SelfTestOnlyWithTheExactOptionAndTwoTexts) {
  using Args = std::vector<const char*>;
  const auto check = [](Args args) { return is_self_test(static_cast<int>(args.size()), args.data()); };
  EXPECT_TRUE(check({"vesk-chat", "--self-test-recorder", "/tmp/x", "quick"}));
  EXPECT_TRUE(check({"vesk-chat", "--self-test-recorder", "", ""}));
  EXPECT_FALSE(check({"vesk-chat"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder", "/tmp/x"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder", "/tmp/x", "quick", "more"}));
  EXPECT_FALSE(check({"vesk-chat", "--Self-Test-Recorder", "/tmp/x", "quick"}));
  EXPECT_FALSE(check({"vesk-chat", "--self-test-recorder ", "/tmp/x", "quick"}));
  EXPECT_FALSE(check({"vesk-chat", "/tmp/x", "--self-test-recorder", "quick"}));
}

TEST(Configuration, IsBuiltOnItsOwnThread) {
  auto ctx = vesk::host::build_context_on_big_stack();
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_TRUE(ctx->has_value());
  EXPECT_NE((*ctx)->window("main"), nullptr);
  EXPECT_TRUE((*ctx)->assets.get("/index.html").has_value());
}

}  // namespace
