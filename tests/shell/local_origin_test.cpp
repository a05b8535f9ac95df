// What the program's own origin serves and is granted, without the protocol that carries it.
#include "shell/local_origin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vesk::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every test here reads the context built from the built-in assets. The not-found test also builds
// one from an empty table.
config::AppContext builtin() {
  return config::build_app_context(config::AssetTable(config::builtin_assets()));
}

// Accepted: http on the host vesk.localhost with no port, with or without a path, query or
// fragment.
TEST(LocalOrigin, IsExactlyOurs) {
  for (const char* url : {"http://vesk.localhost", "http://vesk.localhost/",
                          "http://vesk.localhost/index.html#room", "http://vesk.localhost?x=1"}) {
    EXPECT_TRUE(is_local(url)) << url;
  }
  // Refused: a longer host that merely starts with vesk.localhost, an explicit port, https, a host
  // with extra letters, about:blank and the empty string.
  for (const char* url : {"http://vesk.localhost.evil.test/", "http://vesk.localhost:8080/",
                          "https://vesk.localhost/", "http://vesk.localhostx", "about:blank", ""}) {
    EXPECT_FALSE(is_local(url)) << url;
  }
}

TEST(LocalOrigin, ServesTheAssetThePathNamesWithItsTypeAndThePolicyOnPages) {
  const config::AppContext ctx = builtin();
  struct Case {
    const char* url;
    const char* key;
    const char* type;
  };
  // Queries and fragments are dropped before lookup, and an unknown deep path falls back to
  // /index.html, just as AssetTable::serve does.
  const Case cases[] = {
      {"http://vesk.localhost", "/index.html", "text/html"},
      {"http://vesk.localhost/", "/index.html", "text/html"},
      {"http://vesk.localhost?from=link", "/index.html", "text/html"},
      {"http://vesk.localhost/#abandon-ability-able-about", "/index.html", "text/html"},
      {"http://vesk.localhost/room/old/deep", "/index.html", "text/html"},
      {"http://vesk.localhost/js/main.js?v=2#x", "/js/main.js", "text/javascript"},
      {"http://vesk.localhost/css/app.css", "/css/app.css", "text/css"},
  };
  for (const Case& c : cases) {
    const Response r = serve_local(ctx, c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.body, ctx.assets.get(c.key).value()) << c.url;
    const std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
    // Only the type prefix is compared, since a charset parameter may follow it.
    EXPECT_TRUE(headers.at("Content-Type").starts_with(c.type)) << c.url << " " << headers.at("Content-Type");
    // Every 200 response carries no-store and nosniff, whatever its type.
    EXPECT_EQ(headers.at("Cache-Control"), "no-store") << c.url;
    EXPECT_EQ(headers.at("X-Content-Type-Options"), "nosniff") << c.url;
    const bool page = std::string_view(c.key).ends_with(".html");
    // The policy header is sent on HTML pages only, and its value equals
    // csp_header("/index.html").
    EXPECT_EQ(headers.contains("Content-Security-Policy"), page) << c.url;
    if (page) {
      EXPECT_EQ(headers.at("Content-Security-Policy"), ctx.csp_header("/index.html"));
    }
  }
}

TEST(LocalOrigin, NothingToServeIsNotFound) {
  // An empty table has no /index.html to fall back to, so even the root is not found. With the
  // real table, URLs outside the local origin are not found either.
  const config::AppContext none = config::build_app_context(config::AssetTable({}));
  const config::AppContext ctx = builtin();
  for (const auto& [context, url] : std::vector<std::pair<const config::AppContext*, const char*>>{
           {&none, "http://vesk.localhost/"},
           {&none, "http://vesk.localhost/js/main.js"},
           {&ctx, "https://example.test/index.html"},
           {&ctx, "http://vesk.localhost.evil.test/index.html"},
       }) {
    const Response r = serve_local(*context, url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_TRUE(r.body.empty()) << url;
    // A 404 carries no body and no headers at all, not even the ones every 200 gets.
    EXPECT_TRUE(r.headers.empty()) << url;
  }
}

// A stand-in for the host's answer: allow, deny or fallback per kind, whatever the address.
PermissionAnswerFn answering(std::map<PermissionKind, PermissionAnswer> answers) {
  // The map is captured by value, so the returned function stays valid after the argument is gone;
  // the address argument is ignored.
  return [answers](std::string_view, PermissionKind kind) {
    const auto it = answers.find(kind);
    // A kind missing from the map answers fallback, the same as an explicit fallback.
    return it == answers.end() ? PermissionAnswer::fallback : it->second;
  };
}

// allow becomes "granted", deny becomes "denied", and fallback leaves no entry. A null answer
// function gives no entries, just like an empty map.
TEST(LocalOrigin, PermissionsSetAheadAreTheAnswersThatAreNotFallback) {
  using A = PermissionAnswer;
  using K = PermissionKind;
  const std::vector<std::string> local_network = {"local-network-access=granted", "local-network=granted",
                                                  "loopback-network=granted"};
  struct Case {
    const char* url;
    PermissionAnswerFn answer;
    std::vector<std::string> want;
  };
  // The expected order is the one in which permission_settings asks about each kind, not the order
  // of the answering map, which is only looked up.
  const std::vector<Case> cases = {
      {"http://vesk.localhost/index.html",
       answering({{K::microphone, A::allow}, {K::camera, A::allow}}),
       {"microphone=granted", "camera=granted"}},
      {"http://vesk.localhost/index.html",
       answering({{K::notifications, A::deny}, {K::geolocation, A::fallback}}),
       {"notifications=denied"}},
      {"http://vesk.localhost/", answering({}), {}},
      {"http://vesk.localhost/", nullptr, {}},
      // Another page gets what the answer says, and never the local network.
      {"https://example.test/", answering({{K::camera, A::allow}}), {"camera=granted"}},
      {"https://example.test/", answering({}), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PermissionSetting& s : permission_settings(c.url, c.answer))
      got.push_back(s.name + "=" + s.setting);
    std::vector<std::string> want = c.want;
    // Local-origin pages get the three local-network grants after the answered ones, and other
    // pages get none, so these grants must come last.
    if (is_local(c.url)) want.insert(want.end(), local_network.begin(), local_network.end());
    EXPECT_EQ(got, want) << c.url;
  }
}

}  // namespace
}  // namespace vesk::shell
