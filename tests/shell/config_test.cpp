/*
 * Checks the AppContext built from the built-in assets. It covers identity, the single main
 * window's size and flags, the deep link scheme, the Content-Security-Policy header, the URL
 * schemes page scripts may open, and the Chromium command line made for that window. Each test
 * builds its own context, so no test depends on another's order.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/injected.hpp"
#include "shell/webview.hpp"

namespace {

using vesk::config::build_app_context;

TEST(AppConfig, OneMainWindowAsTheProgramShowsIt) {
  const auto ctx = build_app_context(vesk::config::AssetTable(vesk::config::builtin_assets()));
  EXPECT_EQ(ctx.identity.product_name, "vesk chat");
  EXPECT_EQ(ctx.identity.binary_name, "vesk-chat");
  EXPECT_EQ(ctx.identity.version, "0.5.0");
  ASSERT_EQ(ctx.windows.size(), 1U);
  const auto* main = ctx.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "vesk chat");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(1200, 780));
  EXPECT_EQ(std::make_pair(main->min_width, main->min_height), std::make_pair(380, 560));
  EXPECT_TRUE(main->centre);
  EXPECT_FALSE(main->background_throttling);
  // Only the red and blue bytes of the background colour are checked.
  EXPECT_EQ(main->background.r, 0x0E);
  EXPECT_EQ(main->background.b, 0x0F);
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"vesk-chat"});
}

TEST(AppConfig, PolicyAdmitsTheShellScriptsByHashAndNothingInline) {
  const auto ctx = build_app_context(vesk::config::AssetTable(vesk::config::builtin_assets()));
  // script-src is 'self' followed by one quoted hash per injected script, in injected_scripts
  // order, so the expected header follows any change to those scripts.
  std::string want_scripts = "script-src 'self'";
  for (const auto& s : vesk::config::injected_scripts()) {
    ASSERT_TRUE(s.hash.starts_with("sha256-")) << s.name;
    // 7 counts the "sha256-" prefix, and 44 is the base64 length of a 32-byte SHA-256 digest with
    // one = of padding.
    ASSERT_EQ(s.hash.size(), 7U + 44U) << s.name;
    want_scripts += " '" + std::string(s.hash) + "'";
  }
  // connect-src admits any http, https, ws or wss host, while scripts, styles and objects stay
  // limited to 'self' or 'none'.
  EXPECT_EQ(
      ctx.csp_header("/index.html"),
      "default-src 'self'; " + want_scripts +
          "; style-src 'self'; img-src 'self' data: blob:; media-src 'self' blob: mediastream:; "
          "connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AppConfig, PageScriptsMayOpenOnlyFourSchemes) {
  const auto ctx = build_app_context(vesk::config::AssetTable(vesk::config::builtin_assets()));
  const std::string open = std::string(vesk::config::kOpenUrl);
  // Schemes compare without regard to case, and "https:" with nothing after it still passes.
  for (const char* ok : {"https://x.test/a", "http://x", "HTTP://X", "mailto:a@b.c", "tel:+1", "https:"}) {
    EXPECT_TRUE(ctx.allows(open, ok)) << ok;
  }
  // Refused: a leading space, an empty string, near-miss schemes such as httpx, and the program's
  // own vesk-chat scheme.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "vesk-chat://join", "httpx://x",
                          "ftp://x", " https://x", "data:text/html,x", ""}) {
    EXPECT_FALSE(ctx.allows(open, bad)) << bad;
  }
  // The shell:reveal and shell:close commands are refused for these arguments.
  EXPECT_FALSE(ctx.allows("shell:reveal", "/etc/passwd"));
  EXPECT_FALSE(ctx.allows("shell:close", ""));
  EXPECT_EQ(ctx.permissions.windows, std::vector<std::string>{"main"});
}

}  // namespace

namespace {

TEST(ChromiumCommandLine, AppWindowWithTheConfiguredSizeAndNoBackgroundThrottling) {
  const auto ctx = build_app_context(vesk::config::AssetTable(vesk::config::builtin_assets()));
  vesk::shell::LaunchOptions o;
  o.profile = "/data/vesk-chat/webview";
  const auto has = [](const std::vector<std::string>& argv, std::string_view a) {
    return std::find(argv.begin(), argv.end(), a) != argv.end();
  };
  auto argv = vesk::shell::chromium_argv(o, *ctx.window("main"));
  // The browser is started from this fixed path.
  EXPECT_EQ(argv.front(), "/usr/lib/chromium/chromium");
  for (const char* a :
       {"--remote-debugging-pipe", "--user-data-dir=/data/vesk-chat/webview", "--class=vesk-chat",
        "--window-size=1200,780", "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows", "--no-first-run", "--disable-sync",
        "--disable-background-networking"}) {
    EXPECT_TRUE(has(argv, a)) << a;
  }
  // The page is passed last as a data URL with its title percent-encoded, as vesk%20chat shows.
  EXPECT_TRUE(argv.back().starts_with("--app=data:text/html,")) << argv.back();
  EXPECT_NE(argv.back().find("vesk%20chat"), std::string::npos);
  for (const auto& a : argv) {
    // With devtools_port left unset, no debugging port flag appears.
    EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << "no port unless asked";
    EXPECT_NE(a, "--no-sandbox");
  }
  o.devtools_port = 9333;
  o.no_sandbox = true;
  argv = vesk::shell::chromium_argv(o, *ctx.window("main"));
  EXPECT_TRUE(has(argv, "--remote-debugging-port=9333"));
  // Setting a port also binds debugging to the loopback address, and --no-sandbox appears only
  // once no_sandbox is set.
  EXPECT_TRUE(has(argv, "--remote-debugging-address=127.0.0.1"));
  EXPECT_TRUE(has(argv, "--no-sandbox"));
}

}  // namespace
