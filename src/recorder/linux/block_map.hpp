// Which 16x16 blocks of a picture are as they were in the picture before it. x264 takes such blocks
// as skipped without looking at them, which is most of its work on a screen that mostly stays.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vesk::recorder {

// A planar 4:2:0 picture: Y at full size, U and V at half size (rounded up).
struct Planes {
  std::array<const std::uint8_t*, 3> data{};
  std::array<int, 3> stride{};
};

// One flag per 16x16 block, row by row (a partial block at the right and bottom edges counts): 1
// where the block's Y, U and V are the same in `now` as in `before`, else 0.
void unchanged_blocks(const Planes& now, const Planes& before, int width, int height,
                      std::vector<std::uint8_t>& flags);

}  // namespace vesk::recorder
