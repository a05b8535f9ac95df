/*
 * Tests parse_options, which returns either the options or a message string, on defaults, a
 * bracketed IPv6 listen address, ICE servers from a file or inline JSON, and arguments it must
 * refuse.
 */
#include "options.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace {

// Each call gets a --web naming the temporary directory, which exists, so a case tests only what
// it adds.
std::variant<relay::Options, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"--web", std::filesystem::temp_directory_path().string()});
  return relay::parse_options(args);
}

}  // namespace

TEST(Options, Defaults) {
  const auto got = parse({});
  ASSERT_TRUE(std::holds_alternative<relay::Options>(got));
  const auto& o = std::get<relay::Options>(got);
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.ice, relay::default_ice());
}

TEST(Options, ListenAndIce) {
  const auto ice_file = std::filesystem::temp_directory_path() / "relay-ice.json";
  std::ofstream(ice_file) << R"([{"urls":"stun:127.0.0.1:3478"}])";
  // The brackets are stripped from the host and port 0 is kept as given.
  const auto got = parse({"--listen", "[::1]:0", "--ice", ice_file.string()});
  ASSERT_TRUE(std::holds_alternative<relay::Options>(got)) << std::get<std::string>(got);
  const auto& o = std::get<relay::Options>(got);
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.ice.at(0).at("urls"), "stun:127.0.0.1:3478");
  std::filesystem::remove(ice_file);

  const auto inline_ice = parse({"--ice", "[]"});
  ASSERT_TRUE(std::holds_alternative<relay::Options>(inline_ice));
  EXPECT_TRUE(std::get<relay::Options>(inline_ice).ice.empty());
}

TEST(Options, Refusals) {
  // Each must come back as a message: among them a port past 65535, an empty port, ICE JSON that
  // is an object, a missing path and a flag with no value.
  const std::vector<std::vector<std::string>> bad = {
      {"--listen", "8080"},
      {"--listen", "host:99999"},
      {"--listen", "host:"},
      {"--ice", "{\"a\":1}"},
      {"--ice", "/nonexistent"},
      {"--tls-cert", "c.pem"},
      {"--threads", "0"},
      {"--bogus", "1"},
      {"--listen"},
      {"--web", "/nonexistent-dir"},
  };
  for (const auto& args : bad) {
    EXPECT_TRUE(std::holds_alternative<std::string>(relay::parse_options(args))) << args[0];
  }
}
