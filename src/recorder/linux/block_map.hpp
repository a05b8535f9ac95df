// Which 16x16 blocks of a picture are as they were in the picture before it. x264 takes such blocks
// as skipped without looking at them, which is most of its work on a screen that mostly stays.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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

// What x264 is told of each picture's blocks, in the flags above.
class BlockHints {
 public:
  BlockHints(int width, int height) : width_(width), height_(height) {}
  // A new picture: its blocks beside those of the picture encoded before it; empty (nothing known)
  // without one.
  std::span<std::uint8_t> picture(const Planes& now, const Planes* before);
  // The picture encoded before, again: every block stayed.
  std::span<std::uint8_t> repeat();

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> flags_;
};

}  // namespace vesk::recorder
