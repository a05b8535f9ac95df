#include "batched_stream.hpp"

#include <gtest/gtest.h>

namespace {

std::string bytes(const relay::FrameHeader& h) {
  return {h.bytes.data(), h.size};
}

}  // namespace

// Each length form at both of its ends: a header off by one byte corrupts every frame after it.
TEST(FrameHeader, UsesTheShortestLengthFormForEverySize) {
  const struct {
    std::size_t size;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes(relay::text_frame_header(c.size)), c.header) << c.size;
}
