// The host's own connections to the X server, and the process's one handler of X errors. Xlib's
// default on a lost connection ends the process at once, which would skip the exit path (and with it
// the finishing of a recording); this one only notes the loss, so the program ends the way it does
// when its window closes. An error of a request (a window that has gone, say) goes to the trap its
// caller set, and is otherwise ignored on our connections for the same reason.
#pragma once

#include <memory>

// Xlib's display record, named without its header (whose macros clash with much else).
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace vesk::shell {

// Catches the errors of the requests made on one connection while it is set. Xlib hands every error
// of the process to one handler; a trap takes those whose request it saw made (by display and
// request serial), so each caller sees the errors of its own requests, whoever opened X first. A
// trap set later on the same connection takes the requests made after it until it goes.
class XErrorTrap {
 public:
  explicit XErrorTrap(_XDisplay* d);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has answered every request made so far, then gives the first error code
  // of this trap's requests since it was set or last asked (0 for none).
  int take();

 private:
  friend struct TrapRegistry;
  _XDisplay* d_;
  unsigned long first_;  // the serial of the first request that is ours
  int code_ = 0;         // written by the handler, under the registry's lock
};

class XConnection {
 public:
  // Connects to $DISPLAY; false when that fails.
  XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection() = default;

  _XDisplay* get() const { return display_.get(); }
  explicit operator bool() const { return display_ != nullptr && !*lost_; }
  // The server went away; calls on the connection do nothing from then on.
  bool lost() const { return *lost_; }

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  // Boxed, so that the address Xlib holds stays put.
  std::unique_ptr<bool> lost_ = std::make_unique<bool>(false);
  std::unique_ptr<_XDisplay, Closer> display_;
  // Every request of the connection that no narrower trap takes; last, so that it goes before the
  // connection closes.
  std::unique_ptr<XErrorTrap> whole_;
};

// The first error code of the requests on our connection `d` that no narrower trap took, since the
// last call (0 for none); waits for the server's answers first. 0 for a display that is not ours.
int take_x_error(_XDisplay* d);

}  // namespace vesk::shell
