#pragma once
// The relay's network side: one listener, HTTP for the page and /config.json, WebSocket at /ws.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "options.hpp"
#include "rooms.hpp"

namespace relay {

// What every connection shares: the page folder, the configuration answer and the rooms.
struct Shared {
  std::filesystem::path web;  // canonical
  std::string config_json;
  Rooms rooms;
  std::optional<boost::asio::ssl::context> tls;
  std::chrono::seconds idle_timeout{60};
};

// Limits that keep one connection from taking the process down.
inline constexpr std::size_t kMaxFrame = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kMaxRoomId = 128;

// Binds and starts accepting; gives the bound endpoint.
boost::asio::ip::tcp::endpoint start_listening(boost::asio::io_context& ioc, const Options& options,
                                               const std::shared_ptr<Shared>& shared);

void log_line(const std::string& text);

}  // namespace relay
