// The window's icon, drawn from the page's mark.
#include "shell/icon.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/assets.hpp"

namespace vesk::shell {
namespace {

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kBubble = 0xFFFF6A3D;
constexpr std::uint32_t kMark = 0xFF1C0D06;

std::uint32_t at(const Icon& icon, int x, int y) {
  return icon.argb.at(static_cast<std::size_t>(y) * icon.size + x);
}

std::string favicon() {
  return config::AssetTable(config::builtin_assets()).get("/favicon.svg").value();
}

// At 64 pixels one pixel is one unit of the mark's view box, so its shapes can be read off.
TEST(Icon, ThePagesMarkAtEverySize) {
  auto big = render_icon(favicon(), 64);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->argb.size(), 64U * 64U);
  EXPECT_EQ(at(*big, 0, 0), kClear) << "outside the bubble";
  EXPECT_EQ(at(*big, 63, 63), kClear);
  EXPECT_EQ(at(*big, 32, 12), kBubble) << "inside the bubble, above the chevron";
  EXPECT_EQ(at(*big, 31, 36), kMark) << "the chevron's point";
  bool soft_edge = false;
  for (const std::uint32_t px : big->argb) soft_edge = soft_edge || (px >> 24 != 0 && px >> 24 != 0xFF);
  EXPECT_TRUE(soft_edge) << "edges are smoothed";

  auto small = render_icon(favicon(), 16);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->argb.size(), 16U * 16U);
  EXPECT_EQ(at(*small, 0, 0), kClear);
  EXPECT_EQ(at(*small, 8, 3), kBubble);
}

// Small pictures whose every pixel is known: a fill of numbers written the short way ("4.0.0" is
// 4.0 and .0), relative moves after a close, and a stroke with round ends.
TEST(Icon, FillsByTheNonzeroRuleAndStrokesWithRoundEnds) {
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">)";
  struct Case {
    std::string body;
    std::vector<std::uint32_t> rows;  // each row as four bits, leftmost first: 1 opaque, 0 clear
  };
  const std::vector<Case> cases = {
      {R"(<path d="M0,0L4.0.0 4 4-0 4z" fill="#000"/>)", {0b1111, 0b1111, 0b1111, 0b1111}},
      {R"(<path d="M0 0h2v2h-2zm2 2h2v2h-2z" fill="#000000"/>)", {0b1100, 0b1100, 0b0011, 0b0011}},
      // Two squares drawn the same way round wind twice, which is still inside.
      {R"(<path d="M0 0H4V4H0ZM0 0H4V4H0Z"/>)", {0b1111, 0b1111, 0b1111, 0b1111}},
      {R"(<path d="M0 2H4" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" )"
       R"(stroke-linejoin="round"/>)",
       {0b0000, 0b1111, 0b1111, 0b0000}},
  };
  for (const Case& c : cases) {
    auto icon = render_icon(head + c.body + "</svg>", 4);
    ASSERT_TRUE(icon) << c.body << ": " << icon.error();
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool on = ((c.rows[y] >> (3 - x)) & 1U) != 0;
        EXPECT_EQ(at(*icon, x, y), on ? 0xFF000000 : kClear) << c.body << " at " << x << "," << y;
      }
    }
  }
}

// What it cannot draw is refused, so that a changed mark shows up here rather than drawn wrong.
TEST(Icon, RefusesWhatItDoesNotDraw) {
  const std::string box = R"(<svg viewBox="0 0 4 4">)";
  for (const std::string& svg : {
           box + R"(<path d="M0 0A2 2 0 0 1 4 4z"/></svg>)",
           box + R"(<circle cx="2" cy="2" r="2"/></svg>)",
           box + R"x(<path d="M0 0H4V4z" transform="scale(2)"/></svg>)x",
           box + R"(<path d="M0 0H4V4z" fill="red"/></svg>)",
           box + R"(<path d="M0 2H4" stroke="#000"/></svg>)",
           box + R"(<path d="M0 0H4V"/></svg>)",
           box + R"(<path d="L4 4"/></svg>)",
           std::string(R"(<svg><path d="M0 0H4V4z"/></svg>)"),
           std::string(R"(<html></html>)"),
           std::string(R"(<svg viewBox="0 0 4 4"><path d="M0 0H4V4z)"),
       }) {
    EXPECT_FALSE(render_icon(svg, 16)) << svg;
  }
}

}  // namespace
}  // namespace vesk::shell
