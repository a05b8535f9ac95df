/*
 * Places chromium's window and keeps the program's icon on it. place() asks chromium for the
 * target's window id, measures the screen inside the page, turns that into bounds with place_on()
 * and sets them over the protocol. It then searches the X server's client list for the window
 * (with retries) and sets its minimum size. Once the window is found, an IconKeeper thread
 * rewrites its icon whenever it changes. window_id_, set by place(), is used by measured() and
 * raise(), and alive_ lets late callbacks see that this object has gone.
 */
#include "shell/x11_window.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

#include "shell/protocol_fields.hpp"
#include "shell/x_connection.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::shell {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

template <typename T>
std::vector<T> property(Display* d, Window w, Atom name, Atom type, long most = 4096) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  std::vector<T> out;
  if (XGetWindowProperty(d, w, name, 0, most, False, type, &actual, &format, &count, &after, &raw) !=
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
  // On success Xlib hands both strings to the caller, so they are freed through XFreer; a match on
  // either the class or the name counts.
  if (XGetClassHint(d, w, &hint) == 0) return false;
  std::unique_ptr<char, XFreer> name(hint.res_name);
  std::unique_ptr<char, XFreer> cls(hint.res_class);
  return (hint.res_class != nullptr && wm_class == hint.res_class) ||
         (hint.res_name != nullptr && wm_class == hint.res_name);
}

void set_size_hint(Display* d, Window w, int width, int height) {
  XSizeHints hints{};
  long supplied = 0;
  // The current hints are read first, so adding PMinSize keeps whatever other flags the window
  // already had.
  XGetWMNormalHints(d, w, &hints, &supplied);
  hints.flags |= PMinSize;
  hints.min_width = width;
  hints.min_height = height;
  XSetWMNormalHints(d, w, &hints);
}

// _NET_WM_ICON: each picture as its width, its height and its pixels, one 32-bit item each (which
// Xlib takes as longs).
std::vector<long> icon_items(std::span<const config::IconPicture> icons) {
  // The width is pushed twice, so pictures are square: one 2x2 picture gives six items, 2, 2 and
  // its four pixels.
  std::vector<long> items;
  for (const config::IconPicture& icon : icons) {
    items.push_back(icon.size);
    items.push_back(icon.size);
    for (const std::uint32_t px : icon.argb) items.push_back(static_cast<long>(px));
  }
  return items;
}

// Items of a 32-bit property come back as longs that may carry the sign of their 32 bits: only those
// bits count.
bool has_icon(Display* d, Window w, Atom icon, const std::vector<long>& items) {
  // Asking for one item more than expected makes a longer property show up as a size mismatch:
  // with 6 expected items it asks for 7, and a window holding 8 returns 7, which is not equal to
  // 6.
  const auto now = property<unsigned long>(d, w, icon, XA_CARDINAL, static_cast<long>(items.size()) + 1);
  const auto low = [](auto v) { return static_cast<std::uint32_t>(v); };
  return now.size() == items.size() &&
         std::equal(now.begin(), now.end(), items.begin(),
                    [low](unsigned long a, long b) { return low(a) == low(b); });
}

// Until the window goes, the connection is lost or `wake` is written: ours goes back whenever the
// icon changes to anything else.
void keep_icon(Window w, const std::vector<long>& items, int wake) {
  // Opens a connection of its own because it runs on the keeper's thread and shares nothing with
  // the window thread.
  const XConnection display;
  if (!display) return;
  Display* d = display.get();
  const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  // Without this selection, neither the icon's PropertyNotify nor the window's DestroyNotify would
  // reach this connection.
  XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
  bool check = true;
  for (;;) {
    // Writing the icon raises a PropertyNotify of its own, which sets `check` again; the next
    // comparison then matches, so the loop settles instead of rewriting forever.
    if (check && !has_icon(d, w, icon, items)) {
      XChangeProperty(d, w, icon, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    }
    XFlush(d);
    check = false;
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == w) return;
      if (event.type == PropertyNotify && event.xproperty.atom == icon) check = true;
    }
    if (display.lost()) return;
    // Events drained above may have asked for a check, and that check must happen before the loop
    // blocks in poll with nothing left to wake it.
    if (check) continue;
    std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}}};
    // An interrupted poll simply goes round the loop again; any other failure ends the thread.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    // A readable `wake` means the destructor wrote to it, and an error or hang-up on the X socket
    // means the server has gone.
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

// Expects result.value to be five numbers: left, top, width and height (cut down to whole numbers,
// so 1919.6 becomes 1919) and the pixel ratio, where a ratio of 0 or less becomes 1.
std::optional<Screen> read_screen(const Result<json>& r) {
  const json* result = r ? object_field(*r, "result") : nullptr;
  const json* v = result != nullptr ? array_field(*result, "value") : nullptr;
  if (v == nullptr || v->size() != 5 ||
      !std::all_of(v->begin(), v->end(), [](const json& n) { return n.is_number(); })) {
    return std::nullopt;
  }
  const auto whole = [v](std::size_t i) { return static_cast<int>((*v)[i].get<double>()); };
  const double ratio = (*v)[4].get<double>();
  return Screen{whole(0), whole(1), whole(2), whole(3), ratio > 0 ? ratio : 1.0};
}

}  // namespace

// Example: a screen at left 1920 and 1920 wide holding a 1000-wide window gives a left of 1920 +
// 460 = 2380. A 2000-wide window on a screen at left 0 gives -40, which is raised to 0. A
// min_width of 400 at scale 1.5 gives 600.
Placement place_on(const std::optional<Screen>& screen, const config::WindowConfig& window) {
  Placement p;
  p.width = window.width;
  p.height = window.height;
  if (screen && window.centre) {
    p.left = std::max(0, screen->left + (screen->width - window.width) / 2);
    p.top = std::max(0, screen->top + (screen->height - window.height) / 2);
  }
  // The window manager counts device pixels; the minimum size is in logical ones. Zoom is at 100%
  // when the page measures, so its pixel ratio is the display's scale factor.
  const double scale = screen ? screen->scale : 1.0;
  p.min_width = static_cast<int>(std::lround(window.min_width * scale));
  p.min_height = static_cast<int>(std::lround(window.min_height * scale));
  return p;
}

// Matches windows whose first _NET_WM_PID item is `pid` and whose class or name is `wm_class`; if
// the connection turns out lost after the flush, it returns nothing even when windows matched.
std::vector<unsigned long> set_min_size(pid_t pid, const std::string& wm_class, int width, int height) {
  const XConnection display;
  if (!display) return {};
  Display* d = display.get();
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<unsigned long> found;
  for (const Window w : property<Window>(d, DefaultRootWindow(d), client_list, XA_WINDOW)) {
    const auto pids = property<long>(d, w, wm_pid, XA_CARDINAL);
    if (pids.empty() || pids[0] != pid || !has_class(d, w, wm_class)) continue;
    if (width > 0 || height > 0) set_size_hint(d, w, width, height);
    found.push_back(w);
  }
  XFlush(d);
  if (display.lost()) return {};
  return found;
}

// wake_ is declared before thread_, so the eventfd exists before the thread copies it; the icon
// items are copied into the thread, so `icons` need not outlive the constructor.
IconKeeper::IconKeeper(unsigned long window, std::span<const config::IconPicture> icons)
    : wake_(::eventfd(0, EFD_CLOEXEC)),
      thread_([window, items = icon_items(icons), wake = wake_] { keep_icon(window, items, wake); }) {}

IconKeeper::~IconKeeper() {
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // the thread still ends with the window or the connection
  }
  // Writing the 8-byte count makes the eventfd readable, so poll returns and keep_icon ends before
  // the join.
  thread_.join();
  ::close(wake_);
}

void set_content_protected(pid_t /*pid*/, bool /*on*/) {}

X11Window::X11Window(asio::io_context& io, DevTools& devtools, const config::WindowConfig& window,
                     Blocking blocking)
    : io_(io), devtools_(devtools), window_(window), blocking_(std::move(blocking)) {}

// pid and class are kept for the later X11 search; if chromium gives no windowId, nothing is
// placed, no hints or icon are set, and raise() only brings the page to the front.
void X11Window::place(const std::string& target, const std::string& session, pid_t pid,
                      std::string wm_class) {
  pid_ = pid;
  wm_class_ = std::move(wm_class);
  devtools_.call("Browser.getWindowForTarget", {{"targetId", target}}, {}, [this, session](Result<json> r) {
    const auto id = r ? int_field(*r, "windowId") : std::nullopt;
    if (!id) return;
    window_id_ = static_cast<int>(*id);
    // Evaluated in the page's session with returnByValue, so the five numbers come back as a plain
    // JSON array.
    const json probe = {
        {"expression",
         "[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight, devicePixelRatio]"},
        {"returnByValue", true}};
    devtools_.call("Runtime.evaluate", probe, session,
                   [this](const Result<json>& s) { measured(read_screen(s)); });
  });
}

void X11Window::measured(const std::optional<Screen>& screen) {
  const Placement p = place_on(screen, window_);
  json bounds = {{"width", p.width}, {"height", p.height}};
  if (p.left) bounds["left"] = *p.left;
  if (p.top) bounds["top"] = *p.top;
  devtools_.call("Browser.setWindowBounds", {{"windowId", *window_id_}, {"bounds", bounds}});
  set_content_protected(pid_, window_.content_protected);
  // Tries count down from 40 to 0, so there are 41 searches 100 ms apart, about 4 seconds for the
  // window manager to list the window.
  apply_hints(p.min_width, p.min_height, 40);
}

// Each try opens a connection to the X server and walks its client list, so it runs on the
// blocking pool; the window thread only keeps the count and the timer.
void X11Window::apply_hints(int min_width, int min_height, int tries) {
  // tried runs on the window thread; if the X11Window has gone since the work started, the expired
  // weak pointer makes it return without touching `this`.
  auto tried = [this, alive = std::weak_ptr<bool>(alive_), min_width, min_height,
                tries](const std::vector<unsigned long>& windows) {
    if (alive.expired()) return;
    if (!windows.empty()) return found(windows);
    if (tries <= 0) return;
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    // The timer owns itself through the shared_ptr captured in its own handler, so it lives until
    // it fires.
    timer->async_wait(
        [this, alive, timer, min_width, min_height, tries](const boost::system::error_code& ec) {
          if (!ec && !alive.expired()) apply_hints(min_width, min_height, tries - 1);
        });
  };
  // pid and class are copied, so the work can run on another thread without reading this object's
  // members.
  auto work = [pid = pid_, wm_class = wm_class_, min_width, min_height] {
    return set_min_size(pid, wm_class, min_width, min_height);
  };
  if (!blocking_) return tried(work());
  blocking_([&io = io_, work, tried] {
    auto windows = work();
    // The found windows are posted back to the io_context, so found() and the retry timer run on
    // the window thread.
    asio::post(io, [tried, windows = std::move(windows)] { tried(windows); });
  });
}

void X11Window::found(const std::vector<unsigned long>& windows) {
  // Only the first matching window gets the icon; assigning a new keeper destroys any earlier one,
  // which wakes and joins its thread.
  icon_keeper_ = std::make_unique<IconKeeper>(windows.front(), config::window_icons());
}

// Only a minimised window changes state: a maximised or full-screen one stays as it is and is only
// brought to the front and given the focus.
void X11Window::raise(const std::string& session) {
  auto to_front = [this, session] {
    if (!session.empty()) devtools_.call("Page.bringToFront", json::object(), session);
  };
  // Without a window id, nothing can be un-minimised, so the page is only brought to the front.
  if (!window_id_) return to_front();
  devtools_.call("Browser.getWindowBounds", {{"windowId", *window_id_}}, {},
                 [this, to_front](Result<json> r) {
                   const json* bounds = r ? object_field(*r, "bounds") : nullptr;
                   if (bounds != nullptr && text_field(*bounds, "windowState") == "minimized") {
                     devtools_.call("Browser.setWindowBounds",
                                    {{"windowId", *window_id_}, {"bounds", {{"windowState", "normal"}}}});
                   }
                   // Runs whether or not the bounds query succeeded, so a failed query still
                   // brings the page forward.
                   to_front();
                 });
}

}  // namespace vesk::shell
