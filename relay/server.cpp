#include "server.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "batched_stream.hpp"
#include "log_limit.hpp"
#include "pacing.hpp"
#include "page_cache.hpp"
#include "plain_msg.hpp"
#include "request_headers.hpp"
#include "static_files.hpp"

namespace relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::mutex log_mutex;
LogLimit log_limit(5);  // guarded by log_mutex

void write_log(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::cerr << "vesk-relay: " << line << '\n';
  if (!lines.empty()) std::cerr.flush();
}

}  // namespace

void log_line(const std::string& text) {
  const std::lock_guard lock(log_mutex);
  write_log(log_limit.admit(text, LogLimit::Clock::now()));
}

void flush_log() {
  const std::lock_guard lock(log_mutex);
  write_log(log_limit.flush(LogLimit::Clock::now()));
}

namespace {

// The loop that the calling thread runs, if any.
constexpr std::size_t kNoLoop = static_cast<std::size_t>(-1);
thread_local std::size_t this_thread_loop = kNoLoop;

// Errors that are part of ordinary life on the network and not worth a line: a member that vanishes,
// with or without a reset, simply ends.
bool ordinary(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::not_connected || ec == net::error::operation_aborted ||
         ec == beast::error::timeout || ec == net::error::broken_pipe || ec == http::error::end_of_stream ||
         ec == net::ssl::error::stream_truncated;
}

// Streams bound to a loop's own executor type: the type-erased default costs a call through a table
// and a copy on every operation.
using Socket = net::basic_stream_socket<tcp, net::io_context::executor_type>;
using TcpStream = beast::basic_stream<tcp, net::io_context::executor_type>;
using TlsStream = beast::ssl_stream<TcpStream>;

template <class Ws>
inline constexpr bool kMayCompress = true;
template <class Next>
inline constexpr bool kMayCompress<websocket::stream<Next, false>> = false;

// The upgrade request that an adopted connection's stream is opened with (see WsSession::adopt).
const http::request<http::empty_body>& adoption_request() {
  static const auto request = [] {
    http::request<http::empty_body> r{http::verb::get, "/ws", 11};
    r.set(http::field::host, "relay");
    r.set(http::field::connection, "upgrade");
    r.set(http::field::upgrade, "websocket");
    r.set(http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
    r.set(http::field::sec_websocket_version, "13");
    return r;
  }();
  return request;
}

// One WebSocket connection: reads frames in order, writes in batches from a bounded queue.
template <class Stream>
class WsSession final : public Member, public std::enable_shared_from_this<WsSession<Stream>> {
  // Only a plain socket can be handed to another loop; a TLS stream's state cannot follow it.
  static constexpr bool kMovable = std::is_same_v<Stream, TcpStream>;

 public:
  WsSession(Stream&& stream, std::shared_ptr<Shared> shared, std::size_t loop)
      : ws_(std::move(stream)), shared_(std::move(shared)), loop_(loop) {}

  template <class Request>
  void start(const Request& request) {
    configure();
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, this->shared_from_this()));
  }

  // Takes over, on this loop, a connection that another loop accepted and that asked to join `room`
  // there. The peer has had its handshake answer already: the stream is opened by one of its own,
  // which goes nowhere.
  void adopt(std::string room) {
    configure();
    ws_.next_layer().drop_writes(true);
    ws_.async_accept(adoption_request(),
                     [self = this->shared_from_this(), room = std::move(room)](beast::error_code ec) {
                       self->ws_.next_layer().drop_writes(false);
                       if (ec) return;
                       self->join(room, false);
                       self->read();
                     });
  }

  // Frames from this loop are queued at once. Frames from other threads wait in the inbox; one
  // handler moves all that came meanwhile.
  void deliver(Frame frame) override {
    if (loop_ == this_thread_loop) {
      enqueue(std::move(frame));
      return;
    }
    {
      const std::lock_guard lock(inbox_mutex_);
      inbox_.push_back(std::move(frame));
      if (drain_posted_) return;
      drain_posted_ = true;
    }
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->drain(); });
  }

 private:
  void configure() {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = 30s;
    timeouts.idle_timeout = shared_->idle_timeout;  // a peer that answers no ping for this long is dropped
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxFrame);
    ws_.auto_fragment(false);
    // Until it has joined, a connection may move: nothing past its join may be read here.
    if (may_move()) ws_.next_layer().read_to_frame_ends();
  }

  bool may_move() const { return kMovable && shared_->loops.size() > 1; }

  void on_accept(beast::error_code ec) {
    if (ec) return;
    read();
  }

  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
      closing_ = true;
      if (ec == websocket::error::message_too_big)
        log_line("closed a connection that sent an oversized frame");
      else if (!ordinary(ec))
        log_line("connection error: " + ec.message());
      gone();
      return;
    }
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (moving_) return;  // the socket reads on in its new session
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > std::size_t{16} * 1024) buffer_.shrink_to_fit();  // idle connections stay small
    read();
  }

  void handle(std::string_view text) {
    if (const auto msg = scan_plain_msg(text)) {
      if (!joined_) return;
      forward(msg->to, msg_frame_escaped(seat_.id, msg->d));
      return;
    }
    handle(nlohmann::json::parse(text, nullptr, false));
  }

  void forward(std::string_view to, std::string frame) {
    seat_.room->forward(seat_.id, to, std::make_shared<const std::string>(std::move(frame)));
  }

  // Anything that breaks the protocol is dropped without an answer.
  void handle(const nlohmann::json& frame) {
    if (!frame.is_object()) return;
    const auto t = frame.find("t");
    if (t == frame.end() || !t->is_string()) return;
    if (*t == "join") {
      if (joined_) return;
      const auto room = frame.find("room");
      if (room == frame.end() || !room->is_string()) return;
      const auto& name = room->get_ref<const std::string&>();
      if (name.empty() || name.size() > kMaxRoomId) return;
      join(name, may_move());
    } else if (*t == "msg") {
      if (!joined_) return;
      const auto d = frame.find("d");
      if (d == frame.end() || !d->is_string()) return;
      const auto to = frame.find("to");
      std::string_view target;
      if (to != frame.end() && !to->is_null()) {
        if (!to->is_string()) return;
        target = to->get_ref<const std::string&>();
      }
      forward(target, msg_frame(seat_.id, d->get_ref<const std::string&>()));
    }
  }

  void join(const std::string& room, bool may_move) {
    auto joined = shared_->rooms.join(room, this->shared_from_this(), loop_, may_move);
    if (auto* seat = std::get_if<Seat>(&joined)) {
      room_ = room;
      seat_ = std::move(*seat);
      joined_ = true;
      ws_.next_layer().read_freely();
    } else if (const auto* go = std::get_if<GoTo>(&joined)) {
      move_to(go->loop, room);
    } else {
      enqueue(std::make_shared<const std::string>(error_frame("full")));
    }
  }

  // Hands the socket to a new session on `loop` once everything queued here has gone out.
  void move_to(std::size_t loop, std::string room) {
    if constexpr (kMovable) {
      moving_ = true;
      ws_.next_layer().async_wait_idle(
          [self = this->shared_from_this(), loop, room = std::move(room)]() mutable {
            self->hand_over(loop, std::move(room));
          });
    }
  }

  void hand_over(std::size_t loop, std::string room) {
    if constexpr (kMovable) {
      if (!ws_.next_layer().idle()) return move_to(loop, std::move(room));  // a ping queued meanwhile
      auto& socket = beast::get_lowest_layer(ws_).socket();
      beast::error_code ec;
      const auto protocol = socket.local_endpoint(ec).protocol();
      if (ec || ws_.next_layer().failed()) return;  // gone already: dropping this session closes it
      auto& target = shared_->loops.at(loop);
      Socket moved(target);
      const auto fd = socket.release(ec);
      if (ec) return;
      moved.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        return;
      }
      net::post(target, [moved = std::move(moved), shared = shared_, loop, room = std::move(room)]() mutable {
        std::make_shared<WsSession>(TcpStream(std::move(moved)), shared, loop)->adopt(std::move(room));
      });
    }
  }

  void drain() {
    {
      const std::lock_guard lock(inbox_mutex_);
      draining_.swap(inbox_);
      drain_posted_ = false;
    }
    for (auto& frame : draining_) enqueue(std::move(frame));
    draining_.clear();
  }

  void enqueue(Frame frame) {
    static_assert(!kMayCompress<decltype(ws_)>,
                  "the relay writes uncompressed frames itself: the stream must not negotiate compression");
    auto& out = ws_.next_layer();
    // Once the stream has begun to close, a close frame may be queued: nothing may follow it.
    if (closing_ || !ws_.is_open() || out.failed()) return;
    if (out.queued_bytes() + frame->size() > kMaxQueuedBytes) {
      // A reader this slow would hold memory for ever: let it go.
      log_line("dropped a connection that did not keep up");
      closing_ = true;
      beast::get_lowest_layer(ws_).socket().close();
      return;
    }
    out.send_text(std::move(frame));
  }

  void gone() {
    if (joined_) {
      joined_ = false;
      shared_->rooms.leave(room_, seat_.id);
      seat_ = {};
    }
  }

  // Built without per-message compression (the second argument): the relay frames what it sends
  // itself, uncompressed (BatchedStream::send_text), and a moved connection is opened again by a
  // handshake without extensions. Both hold only while no peer can negotiate compression.
  websocket::stream<BatchedStream<Stream>, false> ws_;
  std::shared_ptr<Shared> shared_;
  std::size_t loop_;
  beast::flat_buffer buffer_;
  bool closing_ = false;
  bool joined_ = false;
  bool moving_ = false;
  std::string room_;
  Seat seat_;
  std::mutex inbox_mutex_;  // guards the inbox and drain_posted_
  std::vector<Frame> inbox_;
  bool drain_posted_ = false;
  std::vector<Frame> draining_;  // the inbox's last batch, kept to reuse its storage
};

// One HTTP connection: files of the page, /config.json, and the upgrade to /ws.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, std::shared_ptr<Shared> shared, std::size_t loop)
      : stream_(std::move(stream)), shared_(std::move(shared)), loop_(loop) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(std::uint64_t{16} * 1024);
    beast::get_lowest_layer(stream_).expires_after(30s);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
      if (!ordinary(ec) && ec != http::error::partial_message) log_line("http error: " + ec.message());
      return shutdown();
    }
    auto request = parser_->release();
    if (websocket::is_upgrade(request)) {
      const std::string_view target(request.target().data(), request.target().size());
      if (target.substr(0, target.find('?')) == "/ws") {
        std::make_shared<WsSession<Stream>>(std::move(stream_), shared_, loop_)->start(request);
        return;
      }
      return respond(text_response(request, http::status::not_found, "Not found\n"));
    }
    answer(request);
  }

  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;
  // A file's bytes stay in the page cache: the answer points at them and holds the cached file.
  using FileResponse = http::response<http::span_body<const char>>;

  static Response text_response(const Request& request, http::status status, std::string body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  static std::string_view header(const Request& request, http::field field) {
    const auto value = request[field];
    return {value.data(), value.size()};
  }

  void answer(const Request& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      auto response = text_response(request, http::status::method_not_allowed, "Method not allowed\n");
      response.set(http::field::allow, "GET, HEAD");
      return respond(std::move(response));
    }
    const std::string_view target(request.target().data(), request.target().size());
    if (target.substr(0, target.find('?')) == "/config.json") return respond(config_response(request));
    const auto path = resolve_static(shared_->web, target);
    auto file = path ? shared_->pages->get(*path) : nullptr;
    if (!file) return respond(text_response(request, http::status::not_found, "Not found\n"));
    auto response = file_response(request, *file, content_type(*path));
    // Every module at once, rather than a round trip per level of imports; a 304 goes without it.
    if (*path == shared_->web / "index.html" && response.result() == http::status::ok &&
        !shared_->preload.empty())
      response.set(http::field::link, shared_->preload);
    respond(std::move(response), std::move(file));
  }

  Response config_response(const Request& request) const {
    Response response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::content_type, "application/json");
    response.set(http::field::access_control_allow_origin, "*");
    response.body() = shared_->config_json;
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
  }

  // no-cache with a tag: every use asks again, and an unchanged file costs a 304 and no body.
  static FileResponse file_response(const Request& request, const CachedFile& file, std::string_view type) {
    // A range request has the whole file, plain, as it always had: ranges are not served.
    const bool ranged = request.find(http::field::range) != request.end();
    const auto form = file.pick(ranged ? Encoding::identity
                                       : choose_encoding(header(request, http::field::accept_encoding)));
    const bool unchanged = none_match_names(header(request, http::field::if_none_match), form.etag);
    FileResponse response{unchanged ? http::status::not_modified : http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::vary, "Accept-Encoding");
    response.set(http::field::etag, form.etag);
    // A 304 stays small, without even a length: the browser keeps the rest of the headers from the
    // answer it has.
    if (unchanged) return response;
    response.set(http::field::content_type, std::string(type));
    response.set("X-Content-Type-Options", "nosniff");
    if (form.encoding == Encoding::br) response.set(http::field::content_encoding, "br");
    if (form.encoding == Encoding::gzip) response.set(http::field::content_encoding, "gzip");
    response.body() = {form.body.data(), form.body.size()};
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body() = {};
    return response;
  }

  template <class Body>
  void respond(http::response<Body> response, std::shared_ptr<const void> keep = nullptr) {
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    const bool again = message->keep_alive();
    http::async_write(stream_, *message,
                      [self = this->shared_from_this(), message, keep = std::move(keep), again](
                          beast::error_code ec, std::size_t) {
                        if (ec || !again) return self->shutdown();
                        self->read();
                      });
  }

  void shutdown() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Stream stream_;
  std::shared_ptr<Shared> shared_;
  std::size_t loop_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Loops& loops, std::shared_ptr<Shared> shared)
      : loops_(loops), acceptor_(loops.first()), retry_(loops.first()), shared_(std::move(shared)) {}

  tcp::endpoint bind(const tcp::endpoint& endpoint) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
    return acceptor_.local_endpoint();
  }

  void accept() {
    const auto loop = loops_.next();
    acceptor_.async_accept(loops_.at(loop),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this(), loop));
  }

 private:
  void on_accept(std::size_t loop, beast::error_code ec, Socket socket) {
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      log_line("accept failed: " + ec.message());
      retry_.expires_after(100ms);
      retry_.async_wait([self = shared_from_this()](beast::error_code) { self->accept(); });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The socket belongs to its own loop from here on: everything on it starts there.
    auto executor = socket.get_executor();
    net::post(executor, [socket = std::move(socket), shared = shared_, loop]() mutable {
      open_session(std::move(socket), shared, loop);
    });
    accept();
  }

  static void open_session(Socket socket, const std::shared_ptr<Shared>& shared, std::size_t loop) {
    if (!shared->tls) {
      std::make_shared<HttpSession<TcpStream>>(TcpStream(std::move(socket)), shared, loop)->start();
      return;
    }
    auto stream = std::make_shared<TlsStream>(std::move(socket), *shared->tls);
    beast::get_lowest_layer(*stream).expires_after(30s);
    stream->async_handshake(net::ssl::stream_base::server, [stream, shared, loop](beast::error_code ec) {
      if (ec) return;
      std::make_shared<HttpSession<TlsStream>>(std::move(*stream), shared, loop)->start();
    });
  }

  Loops& loops_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

Loops::Loops(unsigned count) {
  for (unsigned i = 0; i < std::max(count, 1U); ++i) {
    loops_.push_back(std::make_unique<Loop>());
    guards_.push_back(net::make_work_guard(*loops_.back()));
  }
}

std::size_t Loops::next() {
  const auto loop = turn_;
  turn_ = (turn_ + 1) % loops_.size();
  return loop;
}

void Loops::run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads.emplace_back([loop = loops_[i].get(), i] {
      this_thread_loop = i;
      pacing::run(*loop);
    });
  }
  this_thread_loop = 0;
  pacing::run(*loops_.front());
  for (auto& t : threads) t.join();
}

Loops::~Loops() {
  guards_.clear();
  for (auto& loop : loops_) loop->shutdown();
}

void Loops::stop() {
  for (auto& loop : loops_) loop->stop();
}

namespace {

// Once a second, so that the count of a flood is written even when nothing follows it.
void flush_log_every_second(const std::shared_ptr<net::steady_timer>& timer) {
  timer->expires_after(LogLimit::kWindow);
  timer->async_wait([timer](beast::error_code ec) {
    if (ec) return;
    flush_log();
    flush_log_every_second(timer);
  });
}

}  // namespace

tcp::endpoint start_listening(Loops& loops, const Options& options, const std::shared_ptr<Shared>& shared) {
  flush_log_every_second(std::make_shared<net::steady_timer>(loops.first()));
  const auto address = net::ip::make_address(options.host);
  auto listener = std::make_shared<Listener>(loops, shared);
  auto bound = listener->bind(tcp::endpoint(address, options.port));
  listener->accept();
  return bound;
}

}  // namespace relay
