// DevTools protocol client over chromium's debugging pipe: NUL-ended JSON texts, ids matched to replies.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vesk::shell {

class DevTools {
 public:
  using Reply = std::function<void(Result<nlohmann::json>)>;
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params,
                                          const std::string& session)>;

  // Takes ownership of both descriptors.
  DevTools(boost::asio::io_context& io, int read_fd, int write_fd);

  void on_event(EventHandler handler) { on_event_ = std::move(handler); }
  void on_closed(std::function<void()> handler) { on_closed_ = std::move(handler); }
  void start();

  // Sends one command; `reply` runs on the io_context with the result or the protocol's error text.
  void call(const std::string& method, nlohmann::json params, const std::string& session = {},
            Reply reply = {});
  bool closed() const { return closed_; }
  // Handles one message text as read from the pipe: a reply settles its call, an event goes to the
  // event handler; a message of an unexpected shape is logged and skipped.
  void receive(const std::string& text);

 private:
  void read_more();
  void write_next();
  static void skip(std::string_view what);
  void close();

  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  std::string buffer_;
  std::array<char, 1 << 16> chunk_{};
  std::deque<std::string> queue_;
  std::map<long, Reply> waiting_;
  long next_id_ = 1;
  bool closed_ = false;
  EventHandler on_event_;
  std::function<void()> on_closed_;
};

}  // namespace vesk::shell
