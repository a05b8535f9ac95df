#pragma once
// A layer between a WebSocket stream and its socket that sends in batches: what is queued while a
// send is under way goes out together in the next one, in one system call where the socket allows.
// The relay queues its own text frames here directly (framed by text_frame_header); the WebSocket
// stream's own writes (handshake answer, pings, pongs, close) pass through async_write_some and are
// copied into the same queue, so the two never interleave inside a frame.
// Over plain TCP a batch is written at once without blocking, and only a full socket is waited for;
// over TLS a batch is one asynchronous write through the TLS stream.
// Reads can be made to stop at the ends of the peer's frames (FrameBounds), so that between two
// messages nothing the peer sent is held here and the socket can be handed to another event loop.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "frame_bounds.hpp"
#include "pacing.hpp"

namespace relay {

using Frame = std::shared_ptr<const std::string>;

// The header of an unmasked, final, uncompressed text frame of `size` bytes, as a server sends it.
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
    std::size_t size() const { return header.size + payload->size(); }
  };

  // A plain TCP stream hands out its socket, which can be written without blocking; TLS cannot.
  static constexpr bool kDirect = requires(Next & n) { n.socket(); };

  // Shared with the sends in flight, which may outlive the connection that queued them.
  struct State : std::enable_shared_from_this<State> {
    explicit State(Next&& stream)
        : next(std::move(stream)), executor(next.get_executor()), idle(executor), hold(executor) {
      idle.expires_at(std::chrono::steady_clock::time_point::max());
      if constexpr (kDirect) {
        boost::beast::error_code ec;
        next.socket().non_blocking(true, ec);
      }
    }

    void queue(Chunk chunk) {
      if (failed) return;
      queued_bytes += chunk.size();
      chunks.push_back(std::move(chunk));
      auto& pace = pacing::this_loop;
      ++pace.frames;
      if (sending || send_posted) return;
      send_posted = true;
      // A ticking loop writes a connection once per tick: a frame queued after this tick's write waits
      // for the next tick, and goes out with whatever else comes for it meanwhile.
      if (pace.ticking) {
        const auto due = pacing::next_tick(last_send);
        if (pacing::Clock::now() < due) {
          hold.expires_at(due);
          hold.async_wait([self = this->shared_from_this()](boost::beast::error_code) {
            self->send_posted = false;
            self->send();
          });
          return;
        }
      }
      boost::asio::post(executor, [self = this->shared_from_this()] {
        self->send_posted = false;
        self->send();
      });
    }

    void send() {
      if (sending || chunks.empty()) return;
      last_send = pacing::Clock::now();
      if constexpr (kDirect)
        write_now();
      else
        write_async();
    }

    // Writes what the socket takes now, and waits for room only when it is full.
    void write_now() {
      while (!chunks.empty()) {
        gather(kChunksPerWrite);
        boost::beast::error_code ec;
        const std::size_t n = next.socket().write_some(out, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
          sending = true;
          next.socket().async_wait(boost::asio::socket_base::wait_write,
                                   [self = this->shared_from_this()](boost::beast::error_code wait_ec) {
                                     self->sending = false;
                                     if (wait_ec) return self->fail(wait_ec);
                                     self->write_now();
                                   });
          return;
        }
        if (ec) return fail(ec);
        taken(n);
      }
      now_idle();
    }

    void write_async() {
      sending = true;
      gather(kChunksPerSend);
      boost::asio::async_write(next, out,
                               [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                                 self->sending = false;
                                 if (ec) return self->fail(ec);
                                 self->taken(n);
                                 if (self->chunks.empty())
                                   self->now_idle();
                                 else
                                   self->send();
                               });
    }

    // The first `most` chunks as buffers, less what of the first one is already out.
    void gather(std::size_t most) {
      out.clear();
      std::size_t skip = head_sent;
      const auto add = [&](const char* data, std::size_t size) {
        const std::size_t skipped = std::min(skip, size);
        skip -= skipped;
        if (size > skipped) out.emplace_back(data + skipped, size - skipped);
      };
      for (std::size_t i = 0; i < std::min(chunks.size(), most); ++i) {
        add(chunks[i].header.bytes.data(), chunks[i].header.size);
        add(chunks[i].payload->data(), chunks[i].payload->size());
      }
    }

    void taken(std::size_t n) {
      n += head_sent;
      while (!chunks.empty() && n >= chunks.front().size()) {
        n -= chunks.front().size();
        queued_bytes -= chunks.front().size();
        chunks.pop_front();
      }
      head_sent = n;
    }

    void fail(boost::beast::error_code ec) {
      failed = ec;
      chunks.clear();
      queued_bytes = 0;
      head_sent = 0;
      now_idle();
    }

    bool empty() const { return chunks.empty() && !sending; }

    // Wakes whoever waits for the queue to empty.
    void now_idle() {
      if (!waited) return;
      waited = false;
      idle.cancel();
    }

    template <class Handler>
    void wait_idle(Handler&& handler) {
      waited = true;
      idle.async_wait(std::forward<Handler>(handler));
    }

    static constexpr std::size_t kChunksPerSend = 256;
    static constexpr std::size_t kChunksPerWrite = 32;  // two buffers each: the most one call takes
    Next next;
    typename Next::executor_type executor;  // kept here: reaching it through `next` is a walk through memory
    boost::asio::steady_timer idle;
    boost::asio::steady_timer hold;  // a write waiting for its tick
    pacing::Clock::time_point last_send{};
    bool waited = false;  // someone waits on `idle`
    std::deque<Chunk> chunks;
    std::vector<boost::asio::const_buffer> out;
    std::size_t head_sent = 0;  // bytes of the first chunk already written
    std::size_t queued_bytes = 0;
    bool sending = false;
    bool send_posted = false;
    bool dropping = false;
    std::optional<FrameBounds> bounds;
    boost::beast::error_code failed;
  };

 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  explicit BatchedStream(Next&& next) : state_(std::make_shared<State>(std::move(next))) {}

  executor_type get_executor() noexcept { return state_->executor; }
  Next& next_layer() noexcept { return state_->next; }
  const Next& next_layer() const noexcept { return state_->next; }

  // Bytes queued and not yet taken by the socket.
  std::size_t queued_bytes() const { return state_->queued_bytes; }
  bool failed() const { return static_cast<bool>(state_->failed); }
  // Nothing queued and nothing being written.
  bool idle() const { return state_->empty(); }

  // Queues one whole text frame around `payload`, without copying it. The header says "not
  // compressed": this is only right on a stream that never negotiates per-message compression.
  void send_text(Frame payload) {
    const auto header = text_frame_header(payload->size());
    state_->queue({header, std::move(payload)});
  }

  // From here on, until read_freely(), no read goes past the end of the peer's frame under way.
  // Only where a frame begins: before the first frame, or where the last one ended.
  void read_to_frame_ends() { state_->bounds.emplace(); }
  void read_freely() { state_->bounds.reset(); }

  // Writes are taken and thrown away while this is set: for the answer to a handshake that the peer
  // already had from another stream on the same socket.
  void drop_writes(bool drop) { state_->dropping = drop; }

  // Calls `handler` once everything queued has been written (or writing failed).
  template <class Handler>
  void async_wait_idle(Handler&& handler) {
    if (idle()) {
      boost::asio::post(get_executor(), std::forward<Handler>(handler));
      return;
    }
    state_->wait_idle(
        [handler = std::forward<Handler>(handler)](boost::beast::error_code) mutable { handler(); });
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    if (!state_->bounds) return state_->next.async_read_some(buffers, std::forward<Handler>(handler));
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [state = state_](auto done, const Buffers& b) {
          state->next.async_read_some(
              boost::beast::buffers_prefix(state->bounds->limit(), b),
              [state, b, done = std::move(done)](boost::beast::error_code ec, std::size_t n) mutable {
                if (state->bounds && n > 0) {
                  std::array<unsigned char, 14> head{};
                  boost::asio::buffer_copy(boost::asio::buffer(head), b, std::min(n, head.size()));
                  state->bounds->consumed(head.data(), n);
                }
                done(ec, n);
              });
        },
        handler, buffers);
  }

  // Takes a copy of all of `buffers` at once; the handler runs as soon as it is queued.
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto done, const Buffers& b) {
          std::size_t size = boost::asio::buffer_size(b);
          const auto ec = state_->failed;
          if (ec) {
            size = 0;
          } else if (!state_->dropping) {
            auto copy = std::make_shared<std::string>();
            copy->reserve(size);
            for (const auto piece : boost::beast::buffers_range_ref(b))
              copy->append(static_cast<const char*>(piece.data()), piece.size());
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
    if (state->empty()) {
      finish({});
      return;
    }
    state->wait_idle(std::move(finish));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace relay
