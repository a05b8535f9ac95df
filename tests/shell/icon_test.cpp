// The window's icon, drawn from the page's mark when the program is built.
#include "config/window_icons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vesk::config {
namespace {

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kBubble = 0xFFFF6A3D;
constexpr std::uint32_t kMark = 0xFF1C0D06;

std::uint32_t at(const IconPicture& icon, int x, int y) {
  return icon.argb[static_cast<std::size_t>(y) * icon.size + x];
}

const IconPicture& of_size(int size) {
  const auto icons = window_icons();
  return *std::find_if(icons.begin(), icons.end(), [size](const IconPicture& i) { return i.size == size; });
}

// At 64 pixels one pixel is one unit of favicon.svg's view box, so its shapes can be read off.
TEST(Icon, ThePagesMarkAtEverySize) {
  std::vector<int> sizes;
  for (const IconPicture& icon : window_icons()) {
    sizes.push_back(icon.size);
    EXPECT_EQ(icon.argb.size(), static_cast<std::size_t>(icon.size) * icon.size) << icon.size;
  }
  ASSERT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));

  const IconPicture& big = of_size(64);
  EXPECT_EQ(at(big, 0, 0), kClear) << "outside the bubble";
  EXPECT_EQ(at(big, 63, 63), kClear);
  EXPECT_EQ(at(big, 32, 12), kBubble) << "inside the bubble, above the chevron";
  EXPECT_EQ(at(big, 31, 36), kMark) << "the chevron's point";
  EXPECT_TRUE(std::any_of(big.argb.begin(), big.argb.end(), [](std::uint32_t px) {
    return px >> 24 != 0 && px >> 24 != 0xFF;
  })) << "edges are smoothed";

  const IconPicture& small = of_size(16);
  EXPECT_EQ(at(small, 0, 0), kClear);
  EXPECT_EQ(at(small, 8, 3), kBubble);
}

}  // namespace
}  // namespace vesk::config
