#include "main/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace links = vesk::links;

namespace {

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
    EXPECT_EQ(links::accept_link(pending, c.link), c.passes) << c.link.substr(0, 40);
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
    EXPECT_TRUE(links::accept_link(pending, "vesk-chat://join#" + std::to_string(i)));
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back("vesk-chat://join#" + std::to_string(i));
  EXPECT_EQ(links::take_links(pending), expected);
  EXPECT_TRUE(links::take_links(pending).empty());

  // Taking makes room again.
  EXPECT_TRUE(links::accept_link(pending, "vesk-chat://join#10"));
  EXPECT_EQ(links::take_links(pending), std::vector<std::string>{"vesk-chat://join#10"});
}

TEST(AppLinks, LaunchArgumentsCarryOneLink) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "vesk-chat://join#x"}), "vesk-chat://join#x");
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "VESK-CHAT://join#x"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "https://example.test/#x"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "vesk-chat://a", "vesk-chat://b"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "--flag"}), std::nullopt);
  EXPECT_EQ(links::link_in_args(Args{"/usr/bin/vesk-chat", "room words"}), std::nullopt);
}

}  // namespace
