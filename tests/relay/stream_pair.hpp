#pragma once
// A batched stream writing into one end of a local socket pair, and the other end to read it from.

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>

#include "batched_stream.hpp"

struct StreamPair {
  using Local = boost::asio::local::stream_protocol;
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<Local, Executor>;
  using Stream = boost::beast::basic_stream<Local, Executor>;

  // With `buffer_size`, both ends' kernel buffers are that small, so writes fill the socket.
  explicit StreamPair(std::optional<std::size_t> buffer_size = std::nullopt)
      : reader(ioc), out(connect(buffer_size)) {}

  boost::asio::io_context ioc{1};
  Socket reader;
  relay::BatchedStream<Stream> out;

 private:
  Stream connect(std::optional<std::size_t> buffer_size) {
    Socket writer(ioc);
    boost::asio::local::connect_pair(writer, reader);
    if (buffer_size) {
      writer.set_option(boost::asio::socket_base::send_buffer_size(static_cast<int>(*buffer_size)));
      reader.set_option(boost::asio::socket_base::receive_buffer_size(static_cast<int>(*buffer_size)));
    }
    return Stream(std::move(writer));
  }
};
