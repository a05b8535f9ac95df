/*
 * Wraps the X server calls the recorder needs: opening the display, listing monitors through
 * RandR, listing the client windows a person works in, reading titles and owning processes,
 * grabbing pixels, tracking damage, and reading and drawing the cursor. The window list comes from
 * the window manager's stacking lists, or, when those are missing, from the root's children that
 * carry WM_STATE. It is reversed so the top-most window comes first, then filtered by map state,
 * window type, hidden state, title and process tree. Grabber uses shared memory when the server
 * can attach it, and otherwise falls back to a client-side image. Most calls end by taking any
 * pending X error, so that one failed request is not charged to the next.
 */
#include "recorder/linux/x11.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "recorder/rules.hpp"

namespace vesk::recorder::x11 {

namespace {

// Reads up to 65536 units of a property in the given type. Xlib hands 32-bit items as longs, so
// their byte count is count times sizeof(long). The buffer Xlib allocates is freed either way, and
// an actual type of None (no such property) gives none.
std::optional<std::vector<unsigned char>> property(Display* d, Window w, Atom prop, Atom type, int& format,
                                                   unsigned long& count) {
  Atom actual = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (actual == None) return std::nullopt;
  return bytes;
}

// Each item is copied out of the byte buffer as a long and then taken as unsigned. The result is
// empty when the property is missing or is not 32-bit.
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  int format = 0;
  unsigned long count = 0;
  auto bytes = property(d, w, XInternAtom(d, name, False), type, format, count);
  std::vector<unsigned long> out;
  if (!bytes || format != 32) return out;
  out.resize(count);
  for (unsigned long i = 0; i < count; ++i) {
    long v = 0;
    std::copy_n(bytes->data() + i * sizeof(long), sizeof(long), reinterpret_cast<unsigned char*>(&v));
    out[i] = static_cast<unsigned long>(v);
  }
  return out;
}

// The command name in /proc/<pid>/stat sits in parentheses and may itself contain ')' or spaces,
// so fields are read after the last ')'. Skipping ") " leaves the state letter, followed by the
// parent pid. An unreadable file leaves the text empty, which gives 0.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// A title that is no UTF-8 cannot be read: the window counts as untitled.
std::string readable(std::string title) {
  // valid_utf8 is compared with its input, so a title passes only if it came through unchanged.
  return valid_utf8(title) == title ? std::move(title) : std::string();
}

// WM_NAME is in Latin-1 (STRING), COMPOUND_TEXT or UTF8_STRING: made UTF-8 whatever the locale. One
// that does not convert whole, or not into UTF-8, cannot be read, as with _NET_WM_NAME: empty.
std::string wm_name_text(Display* d, XTextProperty& text) {
  char** list = nullptr;
  int count = 0;
  std::string out;
  // The return value counts characters that could not be converted. Anything other than Success
  // drops the whole title; when the property holds several strings, they are joined.
  const int unconverted = Xutf8TextPropertyToTextList(d, &text, &list, &count);
  if (list == nullptr) return {};
  if (unconverted == Success) {
    for (int i = 0; i < count; ++i) out += list[i];
  }
  XFreeStringList(list);
  return readable(std::move(out));
}

}  // namespace

DisplayPtr::DisplayPtr(std::unique_ptr<shell::XConnection> connection) : connection_(std::move(connection)) {}

DisplayPtr open_display() {
  auto connection = std::make_unique<shell::XConnection>();
  // A failed connection gives an empty DisplayPtr.
  if (connection->get() == nullptr) return {};
  return DisplayPtr(std::move(connection));
}

int take_error(Display* d) {
  return shell::take_x_error(d);
}

namespace {

// The name RandR gives a monitor (its output's, such as "DP-1"); empty when it has none.
std::string monitor_friendly_name(Display* d, Atom name) {
  std::string out;
  if (char* text = XGetAtomName(d, name); text != nullptr) {
    out = text;
    XFree(text);
  }
  return out;
}

}  // namespace

std::vector<Monitor> monitors(Display* d) {
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  const Window root = DefaultRootWindow(d);
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int n = 0;
    // True asks RandR for active monitors only.
    XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &n);
    for (int i = 0; i < n && info != nullptr; ++i) {
      Monitor m;
      m.name = info[i].name;
      m.label = monitor_friendly_name(d, info[i].name);
      m.x = info[i].x;
      m.y = info[i].y;
      m.width = info[i].width;
      m.height = info[i].height;
      m.primary = info[i].primary != 0;
      out.push_back(m);
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  if (out.empty()) {  // no RandR: the whole screen, named after itself
    Monitor m;
    // The name is an atom made from "screen", so the id has the same form as a RandR monitor's.
    m.name = XInternAtom(d, "screen", False);
    m.label = "screen";
    m.width = DisplayWidth(d, DefaultScreen(d));
    m.height = DisplayHeight(d, DefaultScreen(d));
    m.primary = true;
    out.push_back(m);
  }
  // stable_partition puts primary monitors first and keeps the order of the rest, which makes the
  // primary "Screen 1".
  std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
  take_error(d);
  return out;
}

std::string window_title(Display* d, Window w) {
  int format = 0;
  unsigned long count = 0;
  // _NET_WM_NAME as UTF8_STRING is used when it is 8-bit and not empty. Otherwise WM_NAME is read
  // through wm_name_text.
  if (auto bytes = property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                            format, count);
      bytes && format == 8 && !bytes->empty()) {
    return readable({bytes->begin(), bytes->end()});
  }
  XTextProperty text{};
  if (XGetWMName(d, w, &text) == 0 || text.value == nullptr) return {};
  std::string title = wm_name_text(d, text);
  XFree(text.value);
  return title;
}

pid_t window_pid(Display* d, Window w) {
  // The window manager's _NET_WM_PID is tried first.
  if (auto v = long_property(d, w, "_NET_WM_PID", XA_CARDINAL); !v.empty()) return static_cast<pid_t>(v[0]);
  // Clients that set no pid still have one that the server knows.
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long n = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (XResQueryClientIds(d, 1, &spec, &n, &values) == Success) {
    for (long i = 0; i < n; ++i) {
      // When the answer holds several PID entries, the last one is kept.
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(n, values);
  }
  // A zero or negative pid becomes 0, which callers read as unknown.
  return pid > 0 ? pid : 0;
}

std::string process_base_name(pid_t pid) {
  if (pid <= 0) return {};
  char buf[4096];
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminator, so the length it returns is used to build the string.
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // An executable that was replaced or removed since it started reads with a " (deleted)" suffix.
  // The suffix is cut off before the base name is taken.
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
    path.resize(path.size() - 10);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool in_our_tree(pid_t pid) {
  const pid_t self = ::getpid();
  // Walks up the parents until pid 1, or until an unreadable stat gives 0. It takes at most 64
  // steps, so a cycle in what /proc reports cannot hang it.
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == self) return true;
    pid = parent_of(pid);
  }
  return false;
}

namespace {

std::vector<Window> children(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) == 0) return {};
  std::vector<Window> out(kids, kids + n);  // bottom to top
  if (kids != nullptr) XFree(kids);
  return out;
}

// The client window in a top-level window: itself when it carries WM_STATE, else the first window
// below it that does (a window manager that puts frames around its clients sets it on the client).
std::optional<Window> client_in(Display* d, Window w, Atom wm_state, int depth = 0) {
  int format = 0;
  unsigned long count = 0;
  // The search goes at most 3 levels below the top-level window, depth first, in bottom-to-top
  // order.
  if (property(d, w, wm_state, AnyPropertyType, format, count)) return w;
  if (depth >= 3) return std::nullopt;
  for (const Window child : children(d, w)) {
    if (auto client = client_in(d, child, wm_state, depth + 1)) return client;
  }
  return std::nullopt;
}

// The client windows, top-most first; the window manager keeps them bottom to top. Without its
// list, the clients are what the root's children hold that carry WM_STATE, in stacking order.
std::vector<Window> clients_from_the_top(Display* d) {
  const Window root = DefaultRootWindow(d);
  auto clients = long_property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (clients.empty()) clients = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (clients.empty()) {
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    for (const Window top : children(d, root)) {
      if (auto client = client_in(d, top, wm_state)) clients.push_back(*client);
    }
  }
  // Reversed so the last window in the list, the top-most, comes first.
  return {clients.rbegin(), clients.rend()};
}

// Whether a window is one a person works in: of the normal or dialog type, or of none. The first
// type that is known counts; docks, desktops, toolbars, menus, utilities, splashes, notifications
// and the other kinds are left out.
class WindowTypes {
 public:
  explicit WindowTypes(Display* d) {
    static constexpr const char* names[] = {
        "_NET_WM_WINDOW_TYPE_NORMAL",     "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};
    // The order matters: only the first two atoms, normal and dialog, count as windows a person
    // works in.
    for (const char* name : names) known_.push_back(XInternAtom(d, name, False));
  }
  bool seen_by_a_person(Display* d, Window w) const {
    for (const unsigned long t : long_property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
      const auto it = std::find(known_.begin(), known_.end(), static_cast<Atom>(t));
      // Types not in the table are skipped. A window whose types are all unknown, or that has no
      // type, counts as seen.
      if (it != known_.end()) return it - known_.begin() < 2;  // normal or dialog
    }
    return true;
  }

 private:
  std::vector<Atom> known_;
};

}  // namespace

std::vector<WindowInfo> list_windows(Display* d, std::size_t limit) {
  std::vector<WindowInfo> out;
  const WindowTypes types(d);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  for (const Window w : clients_from_the_top(d)) {
    // The limit counts the windows kept, not the windows looked at.
    if (out.size() >= limit) break;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable)
      continue;  // minimised or gone
    if (!types.seen_by_a_person(d, w)) continue;
    const auto states = long_property(d, w, "_NET_WM_STATE", XA_ATOM);
    // Hidden windows are skipped even when they are mapped.
    if (std::find(states.begin(), states.end(), hidden) != states.end()) continue;
    WindowInfo info;
    info.id = w;
    info.title = window_title(d, w);
    // This also drops windows whose only title is not UTF-8, since those read as empty.
    if (blank_text(info.title)) continue;
    info.pid = window_pid(d, w);
    // Windows of this process or its descendants are left out. A window whose pid is unknown is
    // kept.
    if (info.pid > 0 && in_our_tree(info.pid)) continue;
    info.width = attrs.width;
    info.height = attrs.height;
    out.push_back(std::move(info));
  }
  take_error(d);
  return out;
}

Grabber::Grabber(Display* d, int width, int height) : d_(d), width_(width), height_(height) {
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  if (XShmQueryExtension(d)) {
    image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ != nullptr) {
      // The segment is sized from the image's own bytes per line, which the server's format may
      // pad.
      info_.shmid =
          shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
      if (info_.shmid >= 0) {
        void* addr = shmat(info_.shmid, nullptr, 0);
        const bool mapped = reinterpret_cast<std::intptr_t>(addr) != -1;
        info_.shmaddr = mapped ? static_cast<char*>(addr) : nullptr;
        image_->data = info_.shmaddr;
        info_.readOnly = False;
        shell::XErrorTrap trap(d);
        // A server that cannot reach our memory (another IPC namespace, say) answers with an error.
        const bool attached = mapped && XShmAttach(d, &info_) != 0 && trap.take() == 0;
        // Marked for removal at once so that the segment cannot outlive us.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (attached) {
          shm_ = true;
          return;
        }
        // On failure the mapping is detached, and the image is then destroyed with its data
        // pointer cleared, because that data was the shared segment.
        if (mapped) shmdt(info_.shmaddr);
      }
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
  }
  // Without shared memory: a plain client-side image filled by XGetSubImage.
  const int stride = width * 4;
  // calloc zeroes the buffer, so a grab that fails leaves black. XDestroyImage later frees this
  // buffer along with the image.
  char* data = static_cast<char*>(std::calloc(static_cast<std::size_t>(stride) * height, 1));  // NOLINT
  image_ = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                        static_cast<unsigned>(width), static_cast<unsigned>(height), 32, stride);
  if (image_ == nullptr) std::free(data);  // NOLINT
}

Grabber::~Grabber() {
  if (image_ == nullptr) return;
  if (shm_) {
    // Detach is synced before shmdt so the server has released the segment before our mapping
    // goes. Data is cleared so XDestroyImage does not free shared memory.
    XShmDetach(d_, &info_);
    XSync(d_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
  }
  XDestroyImage(image_);
}

bool Grabber::grab(Drawable drawable, int x, int y) {
  if (image_ == nullptr) return false;
  bool ok = false;
  if (shm_) {
    // The shared image is always read at its full size, starting at x, y.
    ok = XShmGetImage(d_, drawable, image_, x, y, AllPlanes) != 0;
  } else {
    ok = XGetSubImage(d_, drawable, x, y, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                      AllPlanes, ZPixmap, image_, 0, 0) != nullptr;
  }
  // Any X error raised during the grab counts as failure, even when the call itself reported
  // success.
  return take_error(d_) == 0 && ok;
}

const std::uint8_t* Grabber::pixels() const {
  return reinterpret_cast<const std::uint8_t*>(image_->data);
}

int Grabber::stride() const {
  return image_->bytes_per_line;
}

Damage::Damage(Display* d, Drawable drawable) : d_(d) {
  int error_base = 0;
  if (XDamageQueryExtension(d, &event_base_, &error_base) == 0) return;
  // XDamageReportNonEmpty sends an event when the damage goes from empty to non-empty, and sends
  // none again until the damage is subtracted.
  damage_ = XDamageCreate(d, drawable, XDamageReportNonEmpty);
  if (take_error(d) != 0) damage_ = 0;
}

Damage::~Damage() {
  if (damage_ == 0) return;
  XDamageDestroy(d_, damage_);
  take_error(d_);
}

bool Damage::take() {
  // The first call always reports drawn. When damage tracking is unavailable, every call does, so
  // the picture is read each time.
  bool drawn = std::exchange(first_, false) || damage_ == 0;
  XEvent e;
  while (damage_ != 0 && XCheckTypedEvent(d_, event_base_ + XDamageNotify, &e)) drawn = true;
  // Emptied before the picture is read, so that whatever is drawn after is told again.
  if (drawn && damage_ != 0) XDamageSubtract(d_, damage_, None, None);
  return drawn;
}

void CursorFree::operator()(void* image) const {
  XFree(image);
}

Cursor read_cursor(Display* d) {
  Cursor out;
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (c == nullptr) return out;
  out.image.reset(c);
  // Stores the image's top-left corner, which is the pointer position minus its hot spot.
  out.x = c->x - c->xhot;
  out.y = c->y - c->yhot;
  out.serial = c->cursor_serial;
  return out;
}

bool Cursor::same_as(const Cursor& other) const {
  // Two absent cursors are the same; one absent and one present are not. Otherwise position and
  // serial decide, and the pixels are not compared.
  if (!image || !other.image) return !image && !other.image;
  return x == other.x && y == other.y && serial == other.serial;
}

void draw_cursor(const Cursor& cursor, std::uint8_t* pixels, int stride, int width, int height, int area_x,
                 int area_y) {
  const auto* c = static_cast<const XFixesCursorImage*>(cursor.image.get());
  if (c == nullptr) return;
  const int left = cursor.x - area_x;
  const int top = cursor.y - area_y;
  // The cursor is clipped to the area pixel by pixel. area_x and area_y give the area's position
  // on the screen.
  for (int row = 0; row < c->height; ++row) {
    const int y = top + row;
    if (y < 0 || y >= height) continue;
    for (int col = 0; col < c->width; ++col) {
      const int x = left + col;
      if (x < 0 || x >= width) continue;
      // XFixes hands pixels as unsigned longs, each holding one 32-bit ARGB value.
      const auto argb = static_cast<std::uint32_t>(c->pixels[row * c->width + col]);
      const std::uint32_t a = argb >> 24;
      if (a == 0) continue;
      std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
      // Premultiplied: out = src + dst * (1 - a).
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t src = (argb >> (8 * k)) & 0xff;
        // Example: with a = 128, src 100 and dst 200, the result is 100 + 200*127/255 = 100 + 99 =
        // 199. The min keeps a channel at 255 at most. Only the first three bytes are blended; the
        // fourth is left as it was.
        p[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src + p[k] * (255 - a) / 255));
      }
    }
  }
}

}  // namespace vesk::recorder::x11
