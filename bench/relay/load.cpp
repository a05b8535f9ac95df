// A load client for the relay bench, fast enough that the relay under test, not the client, sets the pace.
// Every member of every room keeps `window` frames of ~1 KB in flight and sends the next one once an
// earlier one has reached the whole room. Prints: delivered frames, p50 and p99 latency in ms, and the
// CPU seconds this client spent while sending (to show it is not what sets the pace).
// Each thread runs its own event loop with whole rooms on it, so members never wait on each other's
// threads: a round that completes sends the next frame at once.
// usage: relay-bench-load HOST PORT ROOMS PER_ROOM SECONDS WINDOW THREADS
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before asio: its coroutine header needs std::exchange
#include <vector>

#include "member_socket.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
using bench::now_us;
using tcp = net::ip::tcp;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Shared {
  std::atomic<bool> sending{false};
  std::atomic<bool> done{false};
  int per_room = 16;
  int window = 4;
};

// What the members of one loop count; only that loop's thread touches it while it runs.
struct Tally {
  std::atomic<long long> delivered{0};
  std::vector<double> samples;
};

class Member : public std::enable_shared_from_this<Member> {
 public:
  Member(net::io_context& ioc, Shared& shared, Tally& tally, int index,
         std::vector<std::shared_ptr<Member>>& all)
      : socket_(ioc), shared_(shared), tally_(tally), index_(index), all_(all), pad_(1000, 'x') {}

  void connect(const tcp::resolver::results_type& where, const std::string& host, const std::string& room) {
    socket_.join(where, host, room);
  }

  void start_reading() {
    net::post(socket_.executor(), [self = shared_from_this()] {
      self->socket_.read(self, [m = self.get()](std::string_view text) { m->on_frame(text); });
    });
  }
  void start_sending() {
    net::post(socket_.executor(), [self = shared_from_this()] { self->pump(); });
  }
  long long reached = 0;  // deliveries of this member's frames; touched by its room's loop only

 private:
  void pump() {
    if (writing_ || shared_.done) return;
    const long long full = reached / (shared_.per_room - 1);
    if (sent_ - full >= shared_.window) return;
    ++sent_;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d:%.1f|", index_, now_us());
    out_ = std::string("{\"t\":\"msg\",\"d\":\"") + stamp + pad_ + "\"}";
    writing_ = true;
    socket_.write(shared_from_this(), out_, [this](beast::error_code ec) {
      writing_ = false;
      if (!ec) pump();
    });
  }

  void on_frame(std::string_view text) {
    const auto at = text.find("\"d\":\"");
    if (at != std::string_view::npos && shared_.sending) {
      const auto colon = text.find(':', at + 5);
      const auto bar = text.find('|', colon);
      const int sender = std::stoi(std::string(text.substr(at + 5, colon - at - 5)));
      const long long n = tally_.delivered.fetch_add(1, std::memory_order_relaxed) + 1;
      if ((n & 31) == 0) {
        const double sent_at = std::stod(std::string(text.substr(colon + 1, bar - colon - 1)));
        tally_.samples.push_back((now_us() - sent_at) / 1000.0);
      }
      auto& from = *all_[sender];  // in this room, so on this loop
      if ((++from.reached) % (shared_.per_room - 1) == 0) from.pump();
    }
  }

  bench::MemberSocket socket_;
  Shared& shared_;
  Tally& tally_;
  int index_;
  std::vector<std::shared_ptr<Member>>& all_;
  std::string pad_;
  std::string out_;
  long long sent_ = 0;
  bool writing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: relay-bench-load HOST PORT ROOMS PER_ROOM SECONDS WINDOW THREADS\n");
    return 2;
  }
  const std::string host = argv[1];
  const std::string port = argv[2];
  const int rooms = std::stoi(argv[3]);
  Shared shared;
  shared.per_room = std::stoi(argv[4]);
  const int seconds = std::stoi(argv[5]);
  shared.window = std::stoi(argv[6]);
  const int threads = std::stoi(argv[7]);

  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<Tally> tallies(threads);
  for (int t = 0; t < threads; ++t) loops.push_back(std::make_unique<net::io_context>(1));
  const auto where = tcp::resolver(*loops.front()).resolve(host, port);
  std::vector<std::shared_ptr<Member>> all;
  for (int r = 0; r < rooms; ++r) {
    const auto loop = static_cast<std::size_t>(r % threads);
    for (int i = 0; i < shared.per_room; ++i) {
      auto m =
          std::make_shared<Member>(*loops[loop], shared, tallies[loop], static_cast<int>(all.size()), all);
      m->connect(where, host, "bench-room-" + std::to_string(r));
      all.push_back(std::move(m));
    }
  }
  // Drain the join notices before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& m : all) m->start_reading();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::vector<std::thread> pool;
  for (auto& loop : loops) {
    guards.push_back(net::make_work_guard(*loop));
    pool.emplace_back([&loop] { loop->run(); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const double cpu_before = cpu_seconds();
  shared.sending = true;
  for (auto& m : all) m->start_sending();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long delivered = 0;
  for (auto& t : tallies) delivered += t.delivered.load();
  const double cpu = cpu_seconds() - cpu_before;
  shared.done = true;
  shared.sending = false;
  guards.clear();
  for (auto& loop : loops) loop->stop();
  for (auto& t : pool) t.join();

  std::vector<double> s;
  for (auto& t : tallies) s.insert(s.end(), t.samples.begin(), t.samples.end());
  std::sort(s.begin(), s.end());
  const auto q = [&](double p) {
    return s.empty() ? 0.0 : s[std::min(s.size() - 1, static_cast<std::size_t>(p * s.size()))];
  };
  std::printf("%lld %.3f %.3f %.3f\n", delivered, q(0.5), q(0.99), cpu);
  return 0;
}
