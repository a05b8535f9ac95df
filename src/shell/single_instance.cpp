#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/os_error.hpp"
#include "shell/unique_fd.hpp"

namespace vesk::shell {
namespace {

using boost::asio::local::stream_protocol;

// A hand-over is the magic, the working directory and every argument, each ended by a NUL (which no
// argument can hold); the running program answers "ok" once it has taken it.
constexpr std::string_view kMagic = "vesk-instance-1";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kSessionWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

std::string encode(const std::vector<std::string>& args) {
  std::string cwd;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  if (!ec) cwd = here.string();
  std::string msg(kMagic);
  msg += '\0';
  msg += cwd;
  msg += '\0';
  for (const auto& a : args) {
    msg += a;
    msg += '\0';
  }
  return msg;
}

std::optional<std::pair<std::vector<std::string>, std::string>> decode(std::string_view msg) {
  std::vector<std::string> fields;
  while (!msg.empty()) {
    auto end = msg.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(msg.substr(0, end));
    msg.remove_prefix(end + 1);
  }
  if (fields.size() < 2 || fields[0] != kMagic) return std::nullopt;
  std::string cwd = std::move(fields[1]);
  fields.erase(fields.begin(), fields.begin() + 2);
  return std::make_pair(std::move(fields), std::move(cwd));
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(static_cast<char*>(addr.sun_path), p.c_str(), p.size() + 1);
  return true;
}

// One try at handing the message to the running program. The program answers once it runs, so the
// launch waits for as long as the connection stays open: an answer that came late would otherwise be
// taken by a launch that has already tried again. False when nobody took it: nothing listens (the
// program is ending) or the program closed the connection unanswered (it ended, or dropped the
// launch). An error only for what trying again cannot mend.
Result<bool> try_hand_over(const std::filesystem::path& socket_path, const std::string& msg) {
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return err(os_error(ENAMETOOLONG));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return err(os_error(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {  // NOLINT
    const int code = errno;
    if (code == ENOENT || code == ECONNREFUSED || code == EAGAIN) return false;
    return err(os_error(code));
  }
  std::size_t sent = 0;
  while (sent < msg.size()) {
    ssize_t n = ::send(fd.get(), msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::array<char, 2> ack{};
  std::size_t got = 0;
  while (got < ack.size()) {
    ssize_t n = ::recv(fd.get(), ack.data() + got, ack.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == 2 && ack[0] == 'o' && ack[1] == 'k';
}

// One later launch talking to us: read its message to the end, answer, deliver.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(stream_protocol::socket socket, std::shared_ptr<SecondInstanceFn> deliver)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), deliver_(std::move(deliver)) {}

  void start() {
    timer_.expires_after(kSessionWait);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(boost::asio::buffer(chunk_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n) {
    message_.append(chunk_.data(), n);
    if (message_.size() > kMaxMessage) return finish();
    if (!ec) return read();
    if (ec != boost::asio::error::eof) return finish();
    auto launch = decode(message_);
    if (!launch) return finish();
    timer_.cancel();
    // Taken only once the launch has its answer: one that is not answered tries again, and its link
    // must not open twice.
    boost::asio::async_write(socket_, boost::asio::buffer(kAck),
                             [self = shared_from_this(), launch = std::move(*launch)](
                                 const boost::system::error_code& written, std::size_t) mutable {
                               self->finish();
                               if (!written && *self->deliver_)
                                 (*self->deliver_)(std::move(launch.first), std::move(launch.second));
                             });
  }

  void finish() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

 public:
  // Drops the launch unanswered, so that it tries again (with the next program, if this one ends).
  void close() { finish(); }

 private:
  static constexpr std::string_view kAck = "ok";
  stream_protocol::socket socket_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<SecondInstanceFn> deliver_;
  std::array<char, 4096> chunk_{};
  std::string message_;
};

// An absolute path from the environment variable `name`, or none.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Where the instance folder goes: the runtime folder, else the user's cache folder (made when
// missing, private as the standard asks). Both lie where only this user can make entries, unlike a
// shared folder such as /tmp, where another user could take the name first.
Result<std::filesystem::path> private_base() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  auto cache = absolute_env("XDG_CACHE_HOME");
  if (!cache) {
    auto home = absolute_env("HOME");
    if (!home) return err("no folder for the instance socket: neither a runtime folder nor a home");
    cache = *home / ".cache";
  }
  std::error_code ec;
  if (std::filesystem::is_directory(*cache, ec)) return *cache;
  std::filesystem::path made;
  for (const auto& part : *cache) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error(errno));
  }
  return *cache;
}

}  // namespace

Result<std::filesystem::path> instance_folder(const std::string& name) {
  auto base = private_base();
  if (!base) return err(base.error());
  const std::filesystem::path folder = *base / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return err(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return err("the instance folder is not our own");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return err(os_error(errno));
  return folder;
}

struct SingleInstance::Impl {
  Impl(boost::asio::io_context& io, std::string name, SecondInstanceFn fn,
       std::chrono::milliseconds ending_wait)
      : io(io),
        name(std::move(name)),
        deliver(std::make_shared<SecondInstanceFn>(std::move(fn))),
        ending_wait(ending_wait),
        acceptor(io),
        retry(io) {}

  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, stream_protocol::socket socket) {
      if (ec == boost::asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than spin.
        retry.expires_after(std::chrono::milliseconds(200));
        retry.async_wait([this](const boost::system::error_code& e) {
          if (!e && acceptor.is_open()) accept();
        });
        return;
      }
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
      if (same_user(socket)) {
        auto session = std::make_shared<Session>(std::move(socket), deliver);
        std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
        sessions.push_back(session);
        session->start();
      }
      accept();
    });
  }

  static bool same_user(stream_protocol::socket& socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
  }

  boost::asio::io_context& io;
  std::string name;
  std::shared_ptr<SecondInstanceFn> deliver;
  std::chrono::milliseconds ending_wait;
  stream_protocol::acceptor acceptor;
  boost::asio::steady_timer retry;
  std::vector<std::weak_ptr<Session>> sessions;
  UniqueFd lock;
  std::filesystem::path socket_path;
};

SingleInstance::SingleInstance(boost::asio::io_context& io, std::string name,
                               SecondInstanceFn on_second_instance, std::chrono::milliseconds ending_wait)
    : impl_(std::make_unique<Impl>(io, std::move(name), std::move(on_second_instance), ending_wait)) {}

SingleInstance::~SingleInstance() {
  stop();
}

Result<SingleInstance::Role> SingleInstance::start(const std::vector<std::string>& args) {
  auto folder = instance_folder(impl_->name);
  if (!folder) return err(folder.error());
  auto socket_path = *folder / "instance.sock";
  if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path)) return err(os_error(ENAMETOOLONG));
  // Whoever holds the lock is the running program; the lock goes with its process, so a crash
  // leaves nothing that blocks the next start.
  UniqueFd lock(::open((*folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return err(os_error(errno));
  const std::string msg = encode(args);
  const auto deadline = std::chrono::steady_clock::now() + impl_->ending_wait;
  // A running program listens from its start, and answers once it runs; one that does not listen is
  // ending (it soon lets go of the lock, and we are the first then). Either way no launch is lost.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return err(os_error(errno));
    auto taken = try_hand_over(socket_path, msg);
    if (!taken) return err(taken.error());
    if (*taken) return Role::handed_over;
    if (std::chrono::steady_clock::now() > deadline)
      return err("the running program did not take the launch");
    std::this_thread::sleep_for(kRetryPause);
  }
  ::unlink(socket_path.c_str());  // left by a program that ended without cleaning up
  boost::system::error_code ec;
  impl_->acceptor.open(stream_protocol(), ec);
  // Programs we start (the web view, openers) must not inherit the listening socket.
  if (!ec)
    ::fcntl(impl_->acceptor.native_handle(), F_SETFD,
            FD_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (!ec) impl_->acceptor.bind(stream_protocol::endpoint(socket_path.string()), ec);
  // Listening before the program runs: a later launch then waits on its connection, however long
  // the start takes. One that cannot listen fails the start, so the next launch becomes the program.
  if (!ec) {
    impl_->acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) ::unlink(socket_path.c_str());
  }
  if (ec) {
    const int code = ec.value();
    impl_->acceptor.close(ec);
    return err(os_error(code));
  }
  impl_->lock = std::move(lock);
  impl_->socket_path = socket_path;
  return Role::first;
}

void SingleInstance::take_launches() {
  if (impl_->acceptor.is_open()) impl_->accept();
}

void SingleInstance::stop() {
  if (!impl_ || !impl_->acceptor.is_open()) return;
  boost::system::error_code ignored;
  try {
    impl_->retry.cancel();
  } catch (const boost::system::system_error&) {
    // a timer that cannot be cancelled finds the acceptor closed when it fires
  }
  impl_->acceptor.close(ignored);
  ::unlink(impl_->socket_path.c_str());
  // Launches we read but have not answered try again; they must not wait for a loop that has ended.
  for (const auto& weak : impl_->sessions) {
    try {
      if (auto session = weak.lock()) session->close();
    } catch (const boost::system::system_error&) {
      // its socket is closed all the same when the loop goes
    }
  }
  impl_->sessions.clear();
}

}  // namespace vesk::shell
