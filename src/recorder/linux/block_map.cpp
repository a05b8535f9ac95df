#include "recorder/linux/block_map.hpp"

#include <algorithm>
#include <cstring>

namespace vesk::recorder {

namespace {

constexpr int kBlock = 16;

// Clears the flag of every block that a differing row of one plane crosses where it differs. `size`:
// a block's side in this plane's pixels.
void mark_row(const std::uint8_t* now, const std::uint8_t* before, int width, int size, std::uint8_t* flags) {
  for (int x = 0, block = 0; x < width; x += size, ++block) {
    if (flags[block] == 0) continue;
    const auto n = static_cast<std::size_t>(std::min(size, width - x));
    if (std::memcmp(now + x, before + x, n) != 0) flags[block] = 0;
  }
}

}  // namespace

void unchanged_blocks(const Planes& now, const Planes& before, int width, int height,
                      std::vector<std::uint8_t>& flags) {
  const int across = (width + kBlock - 1) / kBlock;
  const int down = (height + kBlock - 1) / kBlock;
  flags.assign(static_cast<std::size_t>(across) * down, 1);
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int w = (width + shift) >> shift;
    const int h = (height + shift) >> shift;
    const int size = kBlock >> shift;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* a = now.data[plane] + static_cast<std::ptrdiff_t>(y) * now.stride[plane];
      const std::uint8_t* b = before.data[plane] + static_cast<std::ptrdiff_t>(y) * before.stride[plane];
      // Most rows of a screen are as they were: one compare for the whole row.
      if (std::memcmp(a, b, static_cast<std::size_t>(w)) == 0) continue;
      mark_row(a, b, w, size, flags.data() + static_cast<std::ptrdiff_t>(y / size) * across);
    }
  }
}

std::span<std::uint8_t> BlockHints::picture(const Planes& now, const Planes* before) {
  if (before == nullptr) {
    flags_.clear();
  } else {
    unchanged_blocks(now, *before, width_, height_, flags_);
  }
  return flags_;
}

std::span<std::uint8_t> BlockHints::repeat() {
  flags_.assign(static_cast<std::size_t>((width_ + kBlock - 1) / kBlock) * ((height_ + kBlock - 1) / kBlock),
                1);
  return flags_;
}

}  // namespace vesk::recorder
