#pragma once
// The relay's network side: one listener, HTTP for the page and /config.json, WebSocket at /ws.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "options.hpp"
#include "page_cache.hpp"
#include "rooms.hpp"

namespace relay {

// Limits that keep one connection from taking the process down.
inline constexpr std::size_t kMaxFrame = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kMaxRoomId = 128;

// Event loops of one thread each. A connection lives on one loop at a time, so its handlers need no
// strand. At its join a plain connection moves to the loop that its room is kept on, so that a frame
// crosses threads only where a room spans loops (a TLS connection stays where it was accepted).
class Loops {
 public:
  explicit Loops(unsigned count);
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;
  ~Loops();
  boost::asio::io_context& first() { return *loops_.front(); }
  boost::asio::io_context& at(std::size_t index) { return *loops_[index]; }
  std::size_t size() const { return loops_.size(); }
  std::size_t next();  // the loop for a new connection, in turn; called by the acceptor only
  // Runs every loop, one on the calling thread; returns once stop() was called.
  void run();
  void stop();

 private:
  // Handlers left on one loop can own sockets of another; every loop drops its handlers before any
  // loop is destroyed.
  class Loop : public boost::asio::io_context {
   public:
    Loop() : io_context(1) {}
    using io_context::shutdown;
  };
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<Guard> guards_;  // loops without connections keep waiting for them
  std::size_t turn_ = 0;
};

// What every connection shares: the loops, the page folder and its files, the configuration answer and
// the rooms.
struct Shared {
  explicit Shared(Loops& all) : loops(all), rooms(all.size()) {}
  Loops& loops;
  std::filesystem::path web;       // canonical
  std::optional<PageCache> pages;  // the files of `web`
  std::string preload;             // the Link header of index.html: the modules that main.js reaches
  std::string config_json;
  Rooms rooms;
  std::optional<boost::asio::ssl::context> tls;
  std::chrono::seconds idle_timeout{60};
};

// Binds and starts accepting; gives the bound endpoint.
boost::asio::ip::tcp::endpoint start_listening(Loops& loops, const Options& options,
                                               const std::shared_ptr<Shared>& shared);

// Writes a line to stderr; lines of one text beyond a few a second are counted instead (LogLimit).
void log_line(const std::string& text);
// Writes the counts of lines held back in seconds that have ended.
void flush_log();

}  // namespace relay
