// Where the window goes on its screen.
#include "shell/x11_window.hpp"

#include <gtest/gtest.h>

namespace vesk::shell {
namespace {

config::WindowConfig main_window() {
  return config::build_app_context(config::AssetTable(config::builtin_assets())).windows.at(0);
}

TEST(Placement, CentredOnTheScreenWithTheMinimumSizeInDevicePixels) {
  const config::WindowConfig w = main_window();
  struct Case {
    std::optional<Screen> screen;
    std::optional<int> left, top;
    int min_width, min_height;
  };
  const Case cases[] = {
      {Screen{0, 0, 1920, 1080, 1.0}, 360, 150, 380, 560},
      // A panel on the left and top: the centre of what is left.
      {Screen{100, 30, 1820, 1050, 1.0}, 410, 165, 380, 560},
      // A screen smaller than the window: its corner stays on the screen.
      {Screen{0, 0, 1024, 600, 1.0}, 0, 0, 380, 560},
      {Screen{0, 0, 2880, 1620, 1.5}, 840, 420, 570, 840},
      // Not measured: chromium keeps its place; the minimum size at a scale of 1.
      {std::nullopt, std::nullopt, std::nullopt, 380, 560},
  };
  for (const Case& c : cases) {
    const Placement p = place_on(c.screen, w);
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(1200, 780));
    EXPECT_EQ(p.left, c.left) << (c.screen ? c.screen->width : 0);
    EXPECT_EQ(p.top, c.top) << (c.screen ? c.screen->width : 0);
    EXPECT_EQ(std::make_pair(p.min_width, p.min_height), std::make_pair(c.min_width, c.min_height));
  }
  config::WindowConfig uncentred = w;
  uncentred.centre = false;
  EXPECT_FALSE(place_on(Screen{0, 0, 1920, 1080, 1.0}, uncentred).left.has_value());
}

}  // namespace
}  // namespace vesk::shell
