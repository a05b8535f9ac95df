#include "shell/x_connection.hpp"

#include <X11/Xlib.h>

#include <mutex>

namespace vesk::shell {

void XConnection::Closer::operator()(_XDisplay* d) const {
  XCloseDisplay(d);
}

XConnection::XConnection() {
  // Xlib's default handler for a lost connection ends the process itself, before any exit handler of
  // a connection is asked; this one returns, and each connection's exit handler decides.
  static std::once_flag handler_set;
  std::call_once(handler_set, [] { XSetIOErrorHandler([](Display* /*display*/) { return 0; }); });
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) return;
  XSetIOErrorExitHandler(
      display_.get(), [](Display* /*display*/, void* lost) { *static_cast<bool*>(lost) = true; },
      lost_.get());
}

}  // namespace vesk::shell
