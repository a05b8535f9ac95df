#include "shell/x_connection.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace vesk::shell {

namespace {

std::mutex connections_mutex;
std::multiset<Display*>& connections() {
  static std::multiset<Display*> open;
  return open;
}
XErrorHandler previous_handler = nullptr;

// A window that vanished between two calls gives an error; on our own connections that only means
// the call did nothing (Xlib's default would end the process). Others keep the handler they had.
int on_x_error(Display* d, XErrorEvent* e) {
  {
    const std::lock_guard lock(connections_mutex);
    if (connections().contains(d)) return 0;
  }
  return previous_handler != nullptr ? previous_handler(d, e) : 0;
}

}  // namespace

// Closing still reports the errors of calls not yet answered, so the connection counts as ours until
// it is closed. Counted, since another connection may be given the same address at once.
void XConnection::Closer::operator()(_XDisplay* d) const {
  XCloseDisplay(d);
  const std::lock_guard lock(connections_mutex);
  auto& open = connections();
  if (const auto it = open.find(d); it != open.end()) open.erase(it);
}

XConnection::XConnection() {
  // Xlib's default handler for a lost connection ends the process itself, before any exit handler of
  // a connection is asked; this one returns, and each connection's exit handler decides.
  static std::once_flag handler_set;
  std::call_once(handler_set, [] {
    XSetIOErrorHandler([](Display* /*display*/) { return 0; });
    previous_handler = XSetErrorHandler(on_x_error);
  });
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) return;
  {
    const std::lock_guard lock(connections_mutex);
    connections().insert(display_.get());
  }
  XSetIOErrorExitHandler(
      display_.get(), [](Display* /*display*/, void* lost) { *static_cast<bool*>(lost) = true; },
      lost_.get());
}

}  // namespace vesk::shell
