// An open-loop load client for the relay bench: every member sends RATE frames of ~1 KB a second on a
// fixed schedule, whatever the relay answers, as members of a real room do. Several of these run side
// by side, each with rooms of its own.
// Prints "ready" once every member has joined, starts sending when a line arrives on stdin, and once
// every frame sent has reached the rest of its room prints two lines: the frames delivered and the
// deliveries expected, then the latency in ms of every 4th delivery. Latency counts from the moment a
// frame was due, so a relay that falls behind is charged for the time frames waited to be sent.
// usage: relay-bench-steady HOST PORT ROOMS PER_ROOM SECONDS RATE TAG
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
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
using Clock = std::chrono::steady_clock;

namespace {

// What all members of this process count; only the one loop thread touches it.
struct Tally {
  long long sent = 0;
  long long delivered = 0;
  std::vector<double> samples;
  int sending = 0;  // members still on their schedule
};

class Member : public std::enable_shared_from_this<Member> {
 public:
  Member(net::io_context& ioc, Tally& tally) : socket_(ioc), timer_(ioc), tally_(tally) {}

  void connect(const tcp::resolver::results_type& where, const std::string& host, const std::string& room) {
    socket_.join(where, host, room);
  }

  void start_reading() {
    socket_.read(shared_from_this(), [this](std::string_view text) { on_frame(text); });
  }

  // Sends `count` frames, one every `period`, the first at `first`.
  void schedule(Clock::time_point first, Clock::duration period, int count) {
    next_ = first;
    period_ = period;
    left_ = count;
    ++tally_.sending;
    wait();
  }

 private:
  void wait() {
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->due();
    });
  }

  void due() {
    due_.push_back(std::chrono::duration<double, std::micro>(next_.time_since_epoch()).count());
    write();
    next_ += period_;
    if (--left_ > 0)
      wait();
    else
      --tally_.sending;
  }

  void write() {
    if (writing_ || due_.empty()) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f|", due_.front());
    due_.pop_front();
    out_ = std::string(R"({"t":"msg","d":")") + stamp + std::string(1000, 'x') + "\"}";
    writing_ = true;
    ++tally_.sent;
    socket_.write(shared_from_this(), out_, [this](beast::error_code ec) {
      writing_ = false;
      if (!ec) write();
    });
  }

  void on_frame(std::string_view text) {
    const auto at = text.find(R"("d":")");
    if (text.find(R"("t":"msg")") != std::string_view::npos && at != std::string_view::npos) {
      if ((++tally_.delivered & 3) == 0) {
        const auto bar = text.find('|', at);
        const double due = std::stod(std::string(text.substr(at + 5, bar - at - 5)));
        tally_.samples.push_back((now_us() - due) / 1000.0);
      }
    }
  }

  bench::MemberSocket socket_;
  net::steady_timer timer_;
  Tally& tally_;
  Clock::time_point next_;
  Clock::duration period_{};
  int left_ = 0;
  std::deque<double> due_;  // times of frames due and not yet written
  std::string out_;
  bool writing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: relay-bench-steady HOST PORT ROOMS PER_ROOM SECONDS RATE TAG\n");
    return 2;
  }
  const std::string host = argv[1];
  const int rooms = std::stoi(argv[3]);
  const int per_room = std::stoi(argv[4]);
  const int seconds = std::stoi(argv[5]);
  const int rate = std::stoi(argv[6]);
  const std::string tag = argv[7];

  net::io_context ioc(1);
  Tally tally;
  const auto where = tcp::resolver(ioc).resolve(host, argv[2]);
  std::vector<std::shared_ptr<Member>> members;
  for (int r = 0; r < rooms; ++r) {
    for (int i = 0; i < per_room; ++i) {
      auto m = std::make_shared<Member>(ioc, tally);
      m->connect(where, host, tag + "-" + std::to_string(r));
      members.push_back(std::move(m));
    }
  }
  for (auto& m : members) m->start_reading();
  auto guard = net::make_work_guard(ioc);
  std::thread loop([&ioc] { ioc.run(); });
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);

  // Members' schedules are spread over one period, as unrelated people's are.
  net::post(ioc, [&] {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / rate;
    const auto start = Clock::now();
    const auto n = static_cast<long>(members.size());
    for (long i = 0; i < n; ++i) members[i]->schedule(start + period * i / n, period, seconds * rate);
  });
  // Waits for the schedules to end and the last frames to arrive; a relay that lost some is given
  // a generous while before its count is taken as it stands.
  const auto poll = [&] {
    std::promise<std::pair<long long, long long>> p;
    net::post(ioc, [&] {
      p.set_value({tally.sending == 0 ? tally.sent * (per_room - 1) : -1, tally.delivered});
    });
    return p.get_future().get();
  };
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  std::pair<long long, long long> counts;
  while ((counts = poll()).first < 0 || (counts.second < counts.first && Clock::now() < give_up))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  guard.reset();
  ioc.stop();
  loop.join();

  std::printf("%lld %lld\n", counts.second, counts.first);
  for (const double s : tally.samples) std::printf("%.3f ", s);
  std::printf("\n");
  return 0;
}
