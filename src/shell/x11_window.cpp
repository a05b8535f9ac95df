#include "shell/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <vector>

#include "shell/x_connection.hpp"

namespace vesk::shell {

namespace {

struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

template <typename T>
std::vector<T> property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  std::vector<T> out;
  if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &actual, &format, &count, &after, &raw) !=
      Success) {
    return out;
  }
  std::unique_ptr<unsigned char, XFreer> data(raw);
  if (raw == nullptr || format != 32) return out;
  // 32-bit properties arrive as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(raw);
  for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
  return out;
}

bool has_class(Display* d, Window w, const std::string& wm_class) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return false;
  std::unique_ptr<char, XFreer> name(hint.res_name);
  std::unique_ptr<char, XFreer> cls(hint.res_class);
  return (hint.res_class != nullptr && wm_class == hint.res_class) ||
         (hint.res_name != nullptr && wm_class == hint.res_name);
}

}  // namespace

bool set_min_size(pid_t pid, const std::string& wm_class, int width, int height) {
  const XConnection display;
  if (!display) return false;
  Display* d = display.get();
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  bool found = false;
  for (const Window w : property<Window>(d, DefaultRootWindow(d), client_list, XA_WINDOW)) {
    const auto pids = property<long>(d, w, wm_pid, XA_CARDINAL);
    if (pids.empty() || pids[0] != pid || !has_class(d, w, wm_class)) continue;
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, w, &hints, &supplied);
    hints.flags |= PMinSize;
    hints.min_width = width;
    hints.min_height = height;
    XSetWMNormalHints(d, w, &hints);
    found = true;
  }
  XFlush(d);
  return found && !display.lost();
}

void set_content_protected(pid_t /*pid*/, bool /*on*/) {}

}  // namespace vesk::shell
