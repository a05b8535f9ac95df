#include "frame_bounds.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A client frame: masked, with each length form, the payload's bytes as they would be on the wire.
std::string client_frame(std::size_t size, bool masked = true) {
  std::string f(1, '\x81');
  const char mask_bit = masked ? '\x80' : '\0';
  if (size < 126) {
    f += static_cast<char>(mask_bit | static_cast<char>(size));
  } else if (size <= 0xffff) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(size >> 8);
    f += static_cast<char>(size & 0xff);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((std::uint64_t{size} >> (8 * i)) & 0xff);
  }
  if (masked) f += "MASK";
  return f + std::string(size, 'p');
}

}  // namespace

// However the bytes trickle in, no read may take a byte of the next frame: a frame read whole must
// leave nothing behind.
TEST(FrameBounds, NoReadCrossesTheEndOfAFrame) {
  const std::vector<std::size_t> sizes = {0, 1, 125, 126, 127, 65535, 65536, 70000, 3};
  std::string wire;
  std::vector<std::size_t> ends;
  for (const auto size : sizes) {
    wire += client_frame(size, size != 3);
    ends.push_back(wire.size());
  }
  for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, wire.size()}) {
    relay::FrameBounds bounds;
    std::size_t at = 0;
    std::vector<std::size_t> stops;
    while (at < wire.size()) {
      const std::size_t n = std::min({bounds.limit(), most, wire.size() - at});
      ASSERT_GT(n, 0U);
      bounds.consumed(reinterpret_cast<const unsigned char*>(wire.data() + at), n);
      at += n;
      stops.push_back(at);
    }
    for (const auto end : ends) {
      EXPECT_NE(std::find(stops.begin(), stops.end(), end), stops.end()) << "reads of " << most << " bytes";
    }
  }
}
