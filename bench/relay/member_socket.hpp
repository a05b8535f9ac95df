#pragma once
// What the relay bench's load clients share: one member's WebSocket, joined to a room and then read
// frame by frame.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // before asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

inline double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class MemberSocket {
 public:
  explicit MemberSocket(net::io_context& ioc) : ws_(ioc.get_executor()) {}

  // Connects and joins `room`, waiting for the welcome.
  void join(const tcp::resolver::results_type& where, const std::string& host, const std::string& room) {
    beast::get_lowest_layer(ws_).connect(where);
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    ws_.handshake(host, "/ws");
    ws_.write(net::buffer(R"({"t":"join","room":")" + room + "\"}"));
    beast::flat_buffer welcome;
    ws_.read(welcome);
  }

  // Hands every frame to `on_frame` until the connection ends; `keep` keeps the owner alive.
  template <class Keep, class OnFrame>
  void read(Keep keep, OnFrame on_frame) {
    ws_.async_read(in_, [this, keep = std::move(keep), on_frame](beast::error_code ec, std::size_t) mutable {
      if (ec) return;
      const auto data = in_.data();
      on_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
      in_.consume(in_.size());
      read(std::move(keep), std::move(on_frame));
    });
  }

  // Sends `text`, which must live until `done` is called with the outcome.
  template <class Keep, class Done>
  void write(Keep keep, const std::string& text, Done done) {
    ws_.async_write(net::buffer(text), [keep = std::move(keep), done = std::move(done)](
                                           beast::error_code ec, std::size_t) mutable { done(ec); });
  }

  net::io_context::executor_type executor() { return ws_.get_executor(); }

 private:
  // A concrete executor: the type-erased one costs a tenth of a client's time.
  beast::websocket::stream<beast::basic_stream<tcp, net::io_context::executor_type>> ws_;
  beast::flat_buffer in_;
};

}  // namespace bench
