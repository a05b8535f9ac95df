// The window's icon, drawn from the page's own mark (favicon.svg) into the square pictures a window
// manager takes. It draws the little of SVG that the mark is made of: paths (lines and curves),
// filled by the nonzero rule and stroked with round ends and joins, in flat colours. Anything else
// in the picture is refused rather than drawn wrong.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vesk::shell {

struct Icon {
  int size = 0;
  // size × size pixels, rows from the top, each 0xAARRGGBB with straight (not premultiplied) alpha.
  std::vector<std::uint32_t> argb;
};

// Draws `svg` scaled from its view box to size × size pixels, or tells what it cannot draw.
Result<Icon> render_icon(std::string_view svg, int size);

}  // namespace vesk::shell
