// The host's own connection to the X server. Xlib's default on a lost connection ends the process at
// once, which would skip the exit path (and with it the finishing of a recording); this one only
// notes the loss, so the program ends the way it does when its window closes. An error of a call
// (a window that has gone, say) is ignored on it for the same reason.
#pragma once

#include <memory>

// Xlib's display record, named without its header (whose macros clash with much else).
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace vesk::shell {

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
};

}  // namespace vesk::shell
