// Small X11 helpers: an owned connection whose errors are caught instead of ending the process,
// property reads, monitors and the windows a user would record.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/x_connection.hpp"

namespace vesk::recorder::x11 {

// An owned connection whose errors are caught instead of ending the process. One whose server goes
// away does not end the process either (the host's connection rule): it is marked lost, and its
// calls fail from then on.
class DisplayPtr {
 public:
  DisplayPtr() = default;
  explicit DisplayPtr(std::unique_ptr<shell::XConnection> connection);
  ~DisplayPtr() = default;
  DisplayPtr(DisplayPtr&&) noexcept = default;
  DisplayPtr& operator=(DisplayPtr&&) noexcept = default;
  DisplayPtr(const DisplayPtr&) = delete;
  DisplayPtr& operator=(const DisplayPtr&) = delete;

  Display* get() const { return connection_ ? connection_->get() : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  bool lost() const { return connection_ && connection_->lost(); }
  void reset() { connection_.reset(); }

 private:
  std::unique_ptr<shell::XConnection> connection_;
};

// Opens $DISPLAY with the error trap installed; empty when there is none.
DisplayPtr open_display();

// The first error code of the connection's requests since the last call (0 for none), but for those
// of a narrower trap.
int take_error(Display* d);

struct Monitor {
  Atom name = 0;  // stays valid while the server runs: the source's handle
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// Primary first, then in server order.
std::vector<Monitor> monitors(Display* d);

struct WindowInfo {
  Window id = 0;
  std::string title;
  pid_t pid = 0;
  int width = 0, height = 0;
};
// At most `limit` recordable top-level windows, top-most first: viewable, titled, of a kind a person
// works in (not a dock, desktop, menu, utility window and the like), not ours.
std::vector<WindowInfo> list_windows(Display* d, std::size_t limit = 40);

std::string window_title(Display* d, Window w);
pid_t window_pid(Display* d, Window w);
// Base name of the program of `pid`, or empty.
std::string process_base_name(pid_t pid);
// True when `pid` is this process or one of its descendants.
bool in_our_tree(pid_t pid);

// A BGRX grab of part of a drawable, through shared memory when the server offers it.
class Grabber {
 public:
  Grabber(Display* d, int width, int height);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  bool ok() const { return image_ != nullptr; }
  // False when the server refused (the drawable is gone or unmapped).
  bool grab(Drawable drawable, int x, int y);
  const std::uint8_t* pixels() const;
  int stride() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Display* d_;
  int width_, height_;
  bool shm_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

// Whether a drawable has been drawn on since the last look. Without the server's Damage extension
// every look says it has.
class Damage {
 public:
  Damage(Display* d, Drawable drawable);
  ~Damage();
  Damage(const Damage&) = delete;
  Damage& operator=(const Damage&) = delete;
  // True at the first call and whenever something was drawn since the last one; what is drawn
  // after this returns counts for the next call.
  bool take();

 private:
  Display* d_;
  unsigned long damage_ = 0;  // the server's Damage object, 0 without the extension
  int event_base_ = 0;
  bool first_ = true;
};

// The pointer's picture and place, as the server has it now.
struct CursorFree {
  void operator()(void* image) const;
};
struct Cursor {
  std::unique_ptr<void, CursorFree> image;  // an XFixesCursorImage; empty when it cannot be read
  int x = 0, y = 0;                         // its top-left corner in root coordinates
  unsigned long serial = 0;                 // changes with the picture
  bool same_as(const Cursor& other) const;
};
Cursor read_cursor(Display* d);
// Draws the pointer into a BGRX picture of the area at (area_x, area_y) in root coordinates.
void draw_cursor(const Cursor& cursor, std::uint8_t* pixels, int stride, int width, int height, int area_x,
                 int area_y);

}  // namespace vesk::recorder::x11
