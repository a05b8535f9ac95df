// The window's icon on a real X server: put there, and put back whenever another is set.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/x11_window.hpp"
#include "shell/x_connection.hpp"

// After the headers above: Xlib's macros (None, Bool) clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

namespace vesk::shell {
namespace {

// Whether `condition` holds within ten seconds.
bool soon(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The window's _NET_WM_ICON as its items, each as the 32-bit value it holds (Xlib hands them over as
// longs that may carry the sign).
std::vector<unsigned long> icon_of(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                     &format, &count, &after, &raw);
  std::vector<unsigned long> out;
  if (raw != nullptr) {
    const auto* items = reinterpret_cast<const unsigned long*>(raw);
    for (unsigned long i = 0; i < count; ++i) out.push_back(items[i] & 0xFFFFFFFFUL);
    XFree(raw);
  }
  return out;
}

TEST(IconKeeper, PutsTheIconOnTheWindowAndBackWhenAnotherReplacesIt) {
  const XConnection x;
  ASSERT_TRUE(x) << "needs a display";
  Display* d = x.get();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XSync(d, False);
  const std::uint32_t pixels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000};
  const config::IconPicture icon{2, pixels};
  const std::vector<unsigned long> ours = {2, 2, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000};
  {
    const IconKeeper keeper(w, {&icon, 1});
    EXPECT_TRUE(soon([&] { return icon_of(d, w) == ours; })) << "the icon was not set";
    // What chromium does when a page loads: an icon of its own.
    const std::vector<long> other = {1, 1, 0x12345678};
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(other.data()), static_cast<int>(other.size()));
    XSync(d, False);
    EXPECT_TRUE(soon([&] { return icon_of(d, w) == ours; })) << "the icon did not come back";
  }
  // Gone with its keeper: nothing puts it back any more.
  XDeleteProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False));
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(icon_of(d, w).empty());
  XDestroyWindow(d, w);
}

// How many connections this process has open to the server.
int our_connections(Display* d) {
  XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
  long n = 0;
  XResClientIdValue* values = nullptr;
  int ours = 0;
  if (XResQueryClientIds(d, 1, &all, &n, &values) != Success) return -1;
  for (long i = 0; i < n; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&values[i]) == ::getpid())
      ++ours;
  }
  XResClientIdsDestroy(n, values);
  return ours;
}

// The keeper's thread ends, and its connection with it, when the window goes, while the keeper lives.
TEST(IconKeeper, EndsWhenTheWindowGoes) {
  const XConnection x;
  ASSERT_TRUE(x) << "needs a display";
  Display* d = x.get();
  const int before = our_connections(d);
  ASSERT_GT(before, 0) << "the server names no client's process";
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XSync(d, False);
  const std::uint32_t white[] = {0xFFFFFFFF};
  const config::IconPicture icon{1, white};
  const IconKeeper keeper(w, {&icon, 1});
  EXPECT_TRUE(soon([&] { return !icon_of(d, w).empty(); }));
  EXPECT_EQ(our_connections(d), before + 1) << "the keeper's own";
  XDestroyWindow(d, w);
  XSync(d, False);
  EXPECT_TRUE(soon([&] { return our_connections(d) == before; })) << "the keeper still runs";
}

}  // namespace
}  // namespace vesk::shell
