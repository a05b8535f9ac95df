/*
 * Speaks the DevTools protocol over a pair of pipe descriptors, one message per NUL-terminated
 * JSON text. call gives each command an increasing id, keeps its reply callback in waiting_ and
 * queues the text, and write_next sends the queued texts one at a time. read_more collects chunks,
 * splits them at NULs and hands each to receive, which settles a waiting reply by id or passes an
 * event to the event handler. A read or write error goes to close, which shuts both descriptors,
 * fails every pending reply and runs the closed handler; start begins the reading.
 */
#include "shell/devtools.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <exception>

#include "shell/protocol_fields.hpp"

namespace vesk::shell {

namespace asio = boost::asio;
using nlohmann::json;

DevTools::DevTools(asio::io_context& io, int read_fd, int write_fd) : in_(io, read_fd), out_(io, write_fd) {}

void DevTools::start() {
  read_more();
}

void DevTools::call(const std::string& method, json params, const std::string& session, Reply reply) {
  if (closed_) {
    if (reply) reply(err("the web view has closed"));
    return;
  }
  const long id = next_id_++;
  json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  if (reply) waiting_.emplace(id, std::move(reply));
  queue_.push_back(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  queue_.back().push_back('\0');
  // Only the first queued message starts a write; the others are sent from the completion handler
  // of the write ahead of them, so texts go out one at a time in call order.
  if (queue_.size() == 1) write_next();
}

void DevTools::write_next() {
  asio::async_write(out_, asio::buffer(queue_.front()),
                    [this](const boost::system::error_code& ec, std::size_t) {
                      if (ec) {
                        close();
                        return;
                      }
                      // The front is popped only after its write finishes, because asio::buffer
                      // refers to that string's storage.
                      queue_.pop_front();
                      if (!queue_.empty()) write_next();
                    });
}

void DevTools::read_more() {
  in_.async_read_some(asio::buffer(chunk_), [this](const boost::system::error_code& ec, std::size_t n) {
    if (ec) {
      close();
      return;
    }
    buffer_.append(chunk_.data(), n);
    std::size_t start = 0;
    for (std::size_t end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0', start)) {
      // A message whose handler fails is skipped: the pipe must go on being read, or its end
      // (and with it the exit hook) would never be seen.
      try {
        receive(buffer_.substr(start, end - start));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk-chat: skipped a DevTools message: %s\n", e.what());
      }
      start = end + 1;
    }
    // Only whole messages are erased; a trailing partial text stays in buffer_ and is completed by
    // the next chunk.
    buffer_.erase(0, start);
    if (!closed_) read_more();
  });
}

void DevTools::receive(const std::string& text) {
  const json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) return skip("a message that is no JSON object");
  if (const auto id = int_field(msg, "id")) {
    const auto it = waiting_.find(*id);
    // A reply whose id is not waiting, such as one for a call sent without a callback, is dropped.
    if (it == waiting_.end()) return;
    Reply reply = std::move(it->second);
    waiting_.erase(it);
    if (const json* e = field(msg, "error")) {
      reply(err(text_field(*e, "message").value_or("protocol error")));
    } else if (const json* result = field(msg, "result"); result == nullptr) {
      // A reply without a result counts as an empty object.
      reply(json::object());
    } else if (result->is_object()) {
      reply(*result);
    } else {
      reply(err("a reply of an unexpected shape"));
    }
    return;
  }
  const auto method = text_field(msg, "method");
  const json* params = field(msg, "params");
  const json* session = field(msg, "sessionId");
  if (!method || (params != nullptr && !params->is_object()) ||
      (session != nullptr && !session->is_string())) {
    return skip("an event of an unexpected shape");
  }
  if (on_event_) {
    on_event_(*method, params != nullptr ? *params : json::object(),
              session != nullptr ? session->get<std::string>() : std::string());
  }
}

void DevTools::skip(std::string_view what) {
  std::fprintf(stderr, "vesk-chat: the web view sent %.*s; skipped\n", static_cast<int>(what.size()),
               what.data());
}

void DevTools::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  in_.close(ignored);
  out_.close(ignored);
  // waiting_ is moved out before the replies run; a callback that calls again sees closed_ and
  // gets its own error without touching the map being walked.
  auto waiting = std::move(waiting_);
  for (auto& [id, reply] : waiting) reply(err("the web view has closed"));
  if (on_closed_) on_closed_();
}

}  // namespace vesk::shell
