#include "shell/x_connection.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vesk::shell {

// Every trap that is set, and the displays of our connections. The handler runs on whichever
// thread reads the server's answer, so all of it is under one lock.
struct TrapRegistry {
  std::mutex mutex;
  std::vector<XErrorTrap*> traps;  // in the order they were set
  // Counted, since another connection may be given the address of one that is closing.
  std::multiset<Display*> ours;
  XErrorHandler previous = nullptr;

  // The trap of the latest start at or before the request: the innermost that saw it made.
  bool take_error(Display* d, const XErrorEvent& e) {
    const std::lock_guard lock(mutex);
    XErrorTrap* owner = nullptr;
    for (XErrorTrap* t : traps) {
      if (t->d_ == d && t->first_ <= e.serial && (owner == nullptr || t->first_ >= owner->first_)) owner = t;
    }
    if (owner != nullptr) {
      if (owner->code_ == 0) owner->code_ = e.error_code;
      return true;
    }
    // A window that vanished between two calls gives an error; on our own connections that only
    // means the call did nothing (Xlib's default would end the process).
    return ours.contains(d);
  }

  // The trap of our connection `d` as a whole: set as it opened, so the first of its display.
  XErrorTrap* whole_of(Display* d) {
    const std::lock_guard lock(mutex);
    if (!ours.contains(d)) return nullptr;
    const auto it = std::find_if(traps.begin(), traps.end(), [d](const XErrorTrap* t) { return t->d_ == d; });
    return it != traps.end() ? *it : nullptr;
  }
};

namespace {

TrapRegistry& registry() {
  static TrapRegistry r;
  return r;
}

int on_x_error(Display* d, XErrorEvent* e) {
  if (registry().take_error(d, *e)) return 0;
  const XErrorHandler previous = registry().previous;
  return previous != nullptr ? previous(d, e) : 0;
}

// Once for the process, whoever comes first: Xlib keeps one handler of each kind.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib's default handler for a lost connection ends the process itself, before any exit
    // handler of a connection is asked; this one returns, and each connection's exit handler decides.
    XSetIOErrorHandler([](Display* /*display*/) { return 0; });
    registry().previous = XSetErrorHandler(on_x_error);
  });
}

}  // namespace

XErrorTrap::XErrorTrap(_XDisplay* d) : d_(d), first_(NextRequest(d)) {
  install_handlers();
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  r.traps.push_back(this);
}

XErrorTrap::~XErrorTrap() {
  // Errors of requests still unanswered would come back to an outer trap once this one is gone.
  if (LastKnownRequestProcessed(d_) + 1 < NextRequest(d_)) XSync(d_, False);
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase(r.traps, this);
}

int XErrorTrap::take() {
  XSync(d_, False);
  const std::lock_guard lock(registry().mutex);
  return std::exchange(code_, 0);
}

// Closing still reports the errors of calls not yet answered, so the connection counts as ours until
// it is closed.
void XConnection::Closer::operator()(_XDisplay* d) const {
  XCloseDisplay(d);
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  if (const auto it = r.ours.find(d); it != r.ours.end()) r.ours.erase(it);
}

XConnection::XConnection() {
  install_handlers();
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) return;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.ours.insert(display_.get());
  }
  whole_ = std::make_unique<XErrorTrap>(display_.get());
  XSetIOErrorExitHandler(
      display_.get(), [](Display* /*display*/, void* lost) { *static_cast<bool*>(lost) = true; },
      lost_.get());
}

int take_x_error(_XDisplay* d) {
  XErrorTrap* whole = registry().whole_of(d);
  return whole != nullptr ? whole->take() : 0;
}

}  // namespace vesk::shell
