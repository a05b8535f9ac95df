// Test fixture: a window that flashes white for 100 ms once a second while a 1 kHz beep plays, the
// flash drawn when the beep reaches the speakers. Runs for the seconds given.
#include <X11/Xlib.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, BlackPixel(d, 0));
  XStoreName(d, w, "flash beep");
  XMapWindow(d, w);
  XSync(d, False);

  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = 4800 * 4;  // 100 ms: deep enough never to run dry
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "flash beep", PA_STREAM_PLAYBACK, nullptr, "beep", &spec, nullptr,
                               &attr, &error);
  if (s == nullptr) return 2;

  using Clock = std::chrono::steady_clock;
  std::mutex m;
  std::vector<std::pair<Clock::time_point, bool>> plan;  // when to turn white (true) or black
  std::atomic<bool> done{false};
  std::thread painter([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<std::pair<Clock::time_point, bool>> due;
      {
        const std::lock_guard lock(m);
        for (auto it = plan.begin(); it != plan.end();) {
          if (it->first <= Clock::now()) {
            due.push_back(*it);
            it = plan.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (const auto& [when, white] : due) {
        XSetWindowBackground(d, w, white ? WhitePixel(d, 0) : BlackPixel(d, 0));
        XClearWindow(d, w);
        XSync(d, False);
      }
    }
  });

  constexpr int chunk = 480;  // 10 ms
  std::vector<std::int16_t> buf(chunk * 2);
  const long total = 48000L * seconds;
  for (long at = 0; at < total; at += chunk) {
    for (int i = 0; i < chunk; ++i) {
      const long n = at + i;
      const long in_second = n % 48000;
      const bool beep = n >= 48000 && in_second < 4800;
      const auto v = beep ? static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * n / 48000.0)) : 0;
      buf[2 * i] = buf[2 * i + 1] = v;
    }
    if (at >= 48000 && at % 48000 == 0) {
      // This chunk starts a beep: it is heard after what is queued ahead of it.
      const pa_usec_t latency = pa_simple_get_latency(s, &error);
      const auto heard = Clock::now() + std::chrono::microseconds(latency);
      const std::lock_guard lock(m);
      plan.emplace_back(heard, true);
      plan.emplace_back(heard + std::chrono::milliseconds(100), false);
    }
    if (pa_simple_write(s, buf.data(), buf.size() * 2, &error) < 0) break;
  }
  pa_simple_drain(s, &error);
  done = true;
  painter.join();
  pa_simple_free(s);
  XCloseDisplay(d);
  return 0;
}
