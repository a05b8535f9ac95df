#pragma once
// Where the frames that a WebSocket client sends begin and end, read from the bytes as they pass. A
// read limited to `limit()` never takes a byte past the end of the frame under way, so once a whole
// message has been read, nothing of the next one sits in a buffer: the socket can change hands.

#include <array>
#include <cstddef>
#include <cstdint>

namespace relay {

class FrameBounds {
 public:
  // The most bytes the next read may take (at least 1).
  std::size_t limit() const;
  // Takes note of `size` bytes just read (at most `limit()` of them).
  void consumed(const unsigned char* data, std::size_t size);

 private:
  std::size_t header_size() const;  // of the frame whose header is being read, as far as known

  std::array<unsigned char, 14> header_{};  // the longest client header: 2 + 8 length + 4 mask
  std::size_t have_ = 0;                    // header bytes read
  std::uint64_t payload_left_ = 0;          // once the header is complete
};

}  // namespace relay
