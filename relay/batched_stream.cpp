/*
 * Builds the header of one unmasked, final text frame: the length goes in the second byte below
 * 126, otherwise in a big-endian field of 2 or 8 bytes after the marker 126 or 127.
 */
#include "batched_stream.hpp"

namespace relay {

FrameHeader text_frame_header(std::size_t size) {
  FrameHeader h;
  h.bytes[0] = static_cast<char>(0x81);  // final frame, text
  if (size < 126) {
    h.bytes[1] = static_cast<char>(size);
    h.size = 2;
  } else if (size <= 0xffff) {
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<char>(size >> 8);
    h.bytes[3] = static_cast<char>(size & 0xff);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    for (int i = 0; i < 8; ++i)
      h.bytes[2 + i] = static_cast<char>((std::uint64_t{size} >> (56 - 8 * i)) & 0xff);
    h.size = 10;
  }
  return h;
}

}  // namespace relay
