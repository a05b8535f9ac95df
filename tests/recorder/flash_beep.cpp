// Test fixture: a window that flashes white for 100 ms once a second while a 1 kHz beep plays. The
// flash is drawn when the beep comes out of the speakers' monitor, the same point at which a
// recorder hears it. Runs for the seconds given.
#include <X11/Xlib.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

  const pa_sample_spec mono{PA_SAMPLE_S16LE, 48000, 1};
  pa_buffer_attr rattr{};
  rattr.maxlength = static_cast<std::uint32_t>(-1);
  rattr.fragsize = 480 * 2;  // 10 ms
  pa_simple* mon = pa_simple_new(nullptr, "flash beep", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "listen",
                                 &mono, nullptr, &rattr, &error);
  if (mon == nullptr) return 3;
  std::atomic<bool> done{false};
  std::thread listener([&] {
    std::vector<std::int16_t> in(480);
    long quiet = 0;
    bool white = false;
    auto lit = std::chrono::steady_clock::now();
    while (!done) {
      if (pa_simple_read(mon, in.data(), in.size() * 2, &error) < 0) break;
      // Behind (a drawing waited for a busy X server): what is buffered is old, and a flash drawn
      // for it would come late. Hear the present instead.
      if (pa_simple_get_latency(mon, &error) > 30'000) pa_simple_flush(mon, &error);
      bool loud = false;
      for (const auto v : in) loud = loud || std::abs(v) > 8000;
      if (loud && quiet >= 50 && !white) {  // a beep after at least half a second of quiet
        XSetWindowBackground(d, w, WhitePixel(d, 0));
        XClearWindow(d, w);
        XSync(d, False);
        white = true;
        lit = std::chrono::steady_clock::now();
      }
      quiet = loud ? 0 : quiet + 1;
      if (white && std::chrono::steady_clock::now() - lit > std::chrono::milliseconds(100)) {
        XSetWindowBackground(d, w, BlackPixel(d, 0));
        XClearWindow(d, w);
        XSync(d, False);
        white = false;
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
    if (pa_simple_write(s, buf.data(), buf.size() * 2, &error) < 0) break;
  }
  pa_simple_drain(s, &error);
  done = true;
  listener.join();
  pa_simple_free(mon);
  pa_simple_free(s);
  XCloseDisplay(d);
  return 0;
}
