#include "batched_stream.hpp"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "stream_pair.hpp"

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

// A socket that takes a little at a time cuts frames anywhere: what the reader gets must still be
// every frame, whole and in order, and the stream must say when all is out.
TEST(BatchedStream, FramesCutByAFullSocketArriveWholeAndInOrder) {
  StreamPair pair(4096);
  auto& [ioc, reader, out] = pair;

  std::string want;
  for (std::size_t i = 0; i < 200; ++i) {
    const auto size = (i * 7919) % 70000;
    auto payload = std::make_shared<const std::string>(size, static_cast<char>('a' + i % 26));
    const auto h = relay::text_frame_header(size);
    want.append(h.bytes.data(), h.size).append(*payload);
    out.send_text(payload);
  }
  bool idle = false;
  out.async_wait_idle([&] { idle = true; });

  std::string got;
  std::array<char, 5000> buffer{};
  std::function<void()> read = [&] {
    reader.async_read_some(boost::asio::buffer(buffer), [&](boost::beast::error_code ec, std::size_t n) {
      ASSERT_FALSE(ec) << ec.message();
      got.append(buffer.data(), n);
      if (got.size() < want.size()) read();
    });
  };
  read();
  ioc.run();
  EXPECT_TRUE(idle);
  EXPECT_EQ(out.queued_bytes(), 0U);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}
