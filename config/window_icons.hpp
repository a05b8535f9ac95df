// The window's icon: web/favicon.svg, drawn when the program is built at the sizes a window manager
// takes, and built in as pixels.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::config {

struct IconPicture {
  int size = 0;
  // size × size pixels, rows from the top, each 0xAARRGGBB with straight (not premultiplied) alpha.
  std::span<const std::uint32_t> argb;
};

// Smallest first.
std::span<const IconPicture> window_icons();

}  // namespace vesk::config
