/*
 * Follows a client's WebSocket frames byte by byte. While a header is incomplete, the next read is
 * limited to the header bytes still missing. Once the header is whole, reads are limited to the
 * payload left, counted down until the next header starts.
 */
#include "frame_bounds.hpp"

#include <algorithm>
#include <limits>

namespace relay {

std::size_t FrameBounds::header_size() const {
  // Until the second byte is in, only the two fixed bytes are known to be needed.
  if (have_ < 2) return 2;
  const unsigned length = header_[1] & 0x7fU;
  const std::size_t extended = length == 127 ? 8 : length == 126 ? 2 : 0;
  const std::size_t mask = (header_[1] & 0x80U) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

std::size_t FrameBounds::limit() const {
  if (payload_left_ > 0) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(payload_left_, std::numeric_limits<std::size_t>::max()));
  }
  // A finished header resets have_ below its size, so this is at least 1 and a read is never
  // limited to nothing.
  return header_size() - have_;
}

void FrameBounds::consumed(const unsigned char* data, std::size_t size) {
  if (payload_left_ > 0) {
    payload_left_ -= std::min<std::uint64_t>(size, payload_left_);
    return;
  }
  size = std::min(size, header_.size() - have_);
  std::copy_n(data, size, header_.begin() + static_cast<std::ptrdiff_t>(have_));
  have_ += size;
  if (have_ < header_size()) return;
  const unsigned length = header_[1] & 0x7fU;
  std::uint64_t payload = length;
  if (length >= 126) {
    const std::size_t bytes = length == 127 ? 8 : 2;
    payload = 0;
    // Extended lengths are big-endian: marker 126 followed by 01 2C gives 300.
    for (std::size_t i = 0; i < bytes; ++i) payload = (payload << 8) | header_[2 + i];
  }
  payload_left_ = payload;
  have_ = 0;
}

}  // namespace relay
