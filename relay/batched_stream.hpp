#pragma once
// A layer between a WebSocket stream and its socket that sends in batches: what is queued while a
// send is under way goes out together in the next one, in one system call where the socket allows.
// The relay queues its own text frames here directly (framed by text_frame_header); the WebSocket
// stream's own writes (handshake answer, pings, pongs, close) pass through async_write_some and are
// copied into the same queue, so the two never interleave inside a frame.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace relay {

using Frame = std::shared_ptr<const std::string>;

// The header of an unmasked, final text frame of `size` bytes, as a server sends it.
struct FrameHeader {
  std::array<char, 10> bytes{};
  std::size_t size = 0;
};
FrameHeader text_frame_header(std::size_t size);

template <class Next>
class BatchedStream {
  struct Chunk {
    FrameHeader header;
    Frame payload;
  };

  // Shared with the sends in flight, which may outlive the connection that queued them.
  struct State : std::enable_shared_from_this<State> {
    explicit State(Next&& stream) : next(std::move(stream)), idle(next.get_executor()) {
      idle.expires_at(std::chrono::steady_clock::time_point::max());
    }

    void queue(Chunk chunk) {
      if (failed) return;
      queued_bytes += chunk.header.size + chunk.payload->size();
      chunks.push_back(std::move(chunk));
      if (sending || send_posted) return;
      send_posted = true;
      boost::asio::post(next.get_executor(), [self = this->shared_from_this()] {
        self->send_posted = false;
        self->send();
      });
    }

    void send() {
      if (sending || chunks.empty()) return;
      sending = true;
      out.clear();
      in_flight = std::min(chunks.size(), kChunksPerSend);
      for (std::size_t i = 0; i < in_flight; ++i) {
        const auto& c = chunks[i];
        if (c.header.size != 0) out.emplace_back(c.header.bytes.data(), c.header.size);
        out.emplace_back(c.payload->data(), c.payload->size());
      }
      boost::asio::async_write(
          next, out,
          [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->sent(ec); });
    }

    void sent(boost::beast::error_code ec) {
      sending = false;
      if (ec) {
        failed = ec;
        chunks.clear();
        queued_bytes = 0;
      } else {
        for (std::size_t i = 0; i < in_flight; ++i) {
          queued_bytes -= chunks.front().header.size + chunks.front().payload->size();
          chunks.pop_front();
        }
      }
      if (chunks.empty())
        idle.cancel();  // wakes whoever waits for the queue to empty
      else
        send();
    }

    static constexpr std::size_t kChunksPerSend = 256;
    Next next;
    boost::asio::steady_timer idle;
    std::deque<Chunk> chunks;
    std::vector<boost::asio::const_buffer> out;
    std::size_t in_flight = 0;
    std::size_t queued_bytes = 0;
    bool sending = false;
    bool send_posted = false;
    boost::beast::error_code failed;
  };

 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  explicit BatchedStream(Next&& next) : state_(std::make_shared<State>(std::move(next))) {}

  executor_type get_executor() noexcept { return state_->next.get_executor(); }
  Next& next_layer() noexcept { return state_->next; }
  const Next& next_layer() const noexcept { return state_->next; }

  // Bytes queued and not yet taken by the socket.
  std::size_t queued_bytes() const { return state_->queued_bytes; }
  bool failed() const { return static_cast<bool>(state_->failed); }

  // Queues one whole text frame around `payload`, without copying it.
  void send_text(Frame payload) {
    const auto header = text_frame_header(payload->size());
    state_->queue({header, std::move(payload)});
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return state_->next.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // Takes a copy of all of `buffers` at once; the handler runs as soon as it is queued.
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto done, const Buffers& b) {
          std::size_t size = 0;
          const auto ec = state_->failed;
          if (!ec) {
            auto copy = std::make_shared<std::string>();
            copy->reserve(boost::asio::buffer_size(b));
            for (const auto piece : boost::beast::buffers_range_ref(b))
              copy->append(static_cast<const char*>(piece.data()), piece.size());
            size = copy->size();
            state_->queue({FrameHeader{}, std::move(copy)});
          }
          boost::asio::post(get_executor(), boost::beast::bind_handler(std::move(done), ec, size));
        },
        handler, buffers);
  }

  // Closing the socket waits for what is queued, so that a close frame goes out before it.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, BatchedStream& stream, Handler&& handler) {
    auto state = stream.state_;
    auto finish = [state, role, handler = std::forward<Handler>(handler)](boost::beast::error_code) mutable {
      using boost::beast::websocket::async_teardown;
      async_teardown(role, state->next, std::move(handler));
    };
    if (state->chunks.empty() && !state->sending) {
      finish({});
      return;
    }
    state->idle.async_wait(std::move(finish));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace relay
