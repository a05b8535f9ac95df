#include "recorder/linux/capture.hpp"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include <future>
#include <optional>

#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

void CaptureControl::stop() {
  *halt_ = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

// The captured window or screen went away: the recording has ended, without a text.
void on_capture_closed(Shared& shared) {
  shared.ended = true;
}

struct Setup {
  bool ok = false;
  std::string error;
};

// A new shared-memory picture costs page faults on both sides at its first grab and first read
// (hundreds of ms on a busy machine, which would cost the first frames): paid here, before a frame
// is due.
void warm_up(x11::Grabber& grabber, Drawable drawable, int x, int y) {
  if (!grabber.ok() || !grabber.grab(drawable, x, y)) return;
  const volatile std::uint8_t* p = grabber.pixels();  // volatile: the reads stay
  const auto bytes = static_cast<std::size_t>(grabber.stride()) * grabber.height();
  for (std::size_t i = 0; i < bytes; i += 4096) (void)p[i];
}

// Where the pictures come from; reports a size change or the source going away.
class Source {
 public:
  virtual ~Source() = default;
  // same: nothing was drawn since the last frame, whose pixels are still there.
  enum class Grab { frame, same, skip, gone };
  // `fresh`: a new picture is wanted even when nothing was drawn (the pointer moved).
  virtual Grab grab(bool fresh) = 0;
  virtual const std::uint8_t* pixels() const = 0;
  virtual int stride() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// The monitor of that name as the server has it now; nothing when it is gone.
std::optional<x11::Monitor> find_monitor(Display* d, Atom name) {
  const auto all = x11::monitors(d);
  const auto it = std::find_if(all.begin(), all.end(), [&](const x11::Monitor& m) { return m.name == name; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

class ScreenSource final : public Source {
 public:
  ScreenSource(Display* d, const x11::Monitor& m) : d_(d), monitor_(m), damage_(d, DefaultRootWindow(d)) {
    reset();
  }

  Grab grab(bool fresh) override {
    // A monitor that was removed or resized is looked up twice a second, whatever the frame rate.
    const auto now = Clock::now();
    if (now >= next_lookup_) {
      next_lookup_ = now + kLookup;
      if (const auto changed = follow_monitor()) return *changed;
    }
    const bool drawn = damage_.take();
    if (!fresh && !drawn && have_picture_) return Grab::same;
    if (grabber_ && grabber_->grab(DefaultRootWindow(d_), monitor_.x, monitor_.y)) {
      have_picture_ = true;
      return Grab::frame;
    }
    // The screen changed under us: go on with its new size, or end when it is gone.
    if (const auto changed = follow_monitor()) return *changed;
    reset();
    return Grab::skip;
  }
  const std::uint8_t* pixels() const override { return grabber_->pixels(); }
  int stride() const override { return grabber_->stride(); }
  int width() const override { return monitor_.width; }
  int height() const override { return monitor_.height; }
  int x() const { return monitor_.x; }
  int y() const { return monitor_.y; }

 private:
  // Gone, or skip when the monitor moved or changed size (its picture is made anew); nothing when it
  // is as it was.
  std::optional<Grab> follow_monitor() {
    const auto now = find_monitor(d_, monitor_.name);
    if (!now || now->width <= 0 || now->height <= 0) return Grab::gone;
    if (now->width == monitor_.width && now->height == monitor_.height && now->x == monitor_.x &&
        now->y == monitor_.y)
      return std::nullopt;
    monitor_ = *now;
    reset();
    return Grab::skip;
  }
  void reset() {
    grabber_.reset();
    have_picture_ = false;
    if (monitor_.width <= 0 || monitor_.height <= 0) return;
    grabber_ = std::make_unique<x11::Grabber>(d_, monitor_.width, monitor_.height);
    warm_up(*grabber_, DefaultRootWindow(d_), monitor_.x, monitor_.y);
  }
  Display* d_;
  x11::Monitor monitor_;
  x11::Damage damage_;
  std::unique_ptr<x11::Grabber> grabber_;
  bool have_picture_ = false;  // the grabber holds a frame that was handed on
  static constexpr auto kLookup = std::chrono::milliseconds(500);
  Clock::time_point next_lookup_ = Clock::now() + kLookup;
};

class WindowSource final : public Source {
 public:
  WindowSource(Display* d, Window w) : d_(d), w_(w) {}
  ~WindowSource() override {
    release();
    damage_.reset();
    XCompositeUnredirectWindow(d_, w_, CompositeRedirectAutomatic);
    x11::take_error(d_);
  }

  bool start() {
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(d_, &event_base, &error_base)) return false;
    XSelectInput(d_, w_, StructureNotifyMask);
    XCompositeRedirectWindow(d_, w_, CompositeRedirectAutomatic);
    if (x11::take_error(d_) != 0) return false;
    damage_.emplace(d_, w_);
    return name_pixmap();
  }

  Grab grab(bool fresh) override {
    bool resized = false;
    XEvent e;
    // Only the window's own structure events: the damage events stay queued for the damage watch.
    while (XCheckWindowEvent(d_, w_, StructureNotifyMask, &e)) {
      if (e.type == DestroyNotify) return Grab::gone;
      if (e.type == UnmapNotify) mapped_ = false;
      if (e.type == MapNotify) {
        mapped_ = true;
        resized = true;
      }
      if (e.type == ConfigureNotify && (e.xconfigure.width != width_ || e.xconfigure.height != height_))
        resized = true;
    }
    if (!mapped_) return Grab::skip;  // minimised: no pictures until it comes back
    if (resized) {
      release();
      if (!name_pixmap()) return Grab::gone;
      return Grab::skip;  // the first picture after a change of size is not delivered
    }
    const bool drawn = damage_->take();
    if (!fresh && !drawn && have_picture_) return Grab::same;
    if (!grabber_->grab(pixmap_, 0, 0)) {
      // Gone, or unmapped before we heard of it.
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d_, w_, &attrs) == 0 || x11::take_error(d_) != 0) return Grab::gone;
      if (attrs.map_state != IsViewable) {
        mapped_ = false;
        return Grab::skip;
      }
      release();
      return name_pixmap() ? Grab::skip : Grab::gone;
    }
    have_picture_ = true;
    return Grab::frame;
  }
  const std::uint8_t* pixels() const override { return grabber_->pixels(); }
  int stride() const override { return grabber_->stride(); }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // The window's place on the screen, for the pointer.
  void origin(int& x, int& y) const {
    Window child = 0;
    XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  }

 private:
  bool name_pixmap() {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d_, w_, &attrs) == 0 || x11::take_error(d_) != 0) return false;
    width_ = attrs.width;
    height_ = attrs.height;
    mapped_ = attrs.map_state == IsViewable;
    if (!mapped_) return true;
    pixmap_ = XCompositeNameWindowPixmap(d_, w_);
    if (x11::take_error(d_) != 0) {
      pixmap_ = 0;
      return false;
    }
    grabber_ = std::make_unique<x11::Grabber>(d_, width_, height_);
    warm_up(*grabber_, pixmap_, 0, 0);
    return grabber_->ok();
  }
  void release() {
    grabber_.reset();
    have_picture_ = false;
    if (pixmap_ != 0) XFreePixmap(d_, pixmap_);
    pixmap_ = 0;
  }
  Display* d_;
  Window w_;
  Pixmap pixmap_ = 0;
  std::optional<x11::Damage> damage_;
  std::unique_ptr<x11::Grabber> grabber_;
  bool have_picture_ = false;  // the grabber holds a frame that was handed on
  int width_ = 0, height_ = 0;
  bool mapped_ = true;
};

void capture_thread(CaptureTarget target, CaptureArgs args, EncoderFactory factory, const EncoderWarmer& warm,
                    const std::shared_ptr<std::atomic<bool>>& halt, std::promise<Setup> ready) {
  auto display = x11::open_display();
  if (!display) {
    ready.set_value({false, "X11 error: cannot open the display"});
    return;
  }
  Display* d = display.get();
  std::unique_ptr<Source> source;
  ScreenSource* screen = nullptr;
  WindowSource* window = nullptr;
  if (target.kind == SourceKind::screen) {
    const auto monitor = find_monitor(d, static_cast<Atom>(target.handle));
    if (!monitor) {
      ready.set_value({false, "X11 error: the screen is not there"});
      return;
    }
    auto s = std::make_unique<ScreenSource>(d, *monitor);
    screen = s.get();
    source = std::move(s);
  } else {
    auto w = std::make_unique<WindowSource>(d, static_cast<Window>(target.handle));
    if (!w->start()) {
      ready.set_value({false, "X11 error: the window cannot be captured"});
      return;
    }
    window = w.get();
    source = std::move(w);
  }
  // Making the encoder (x264 starts its threads) would hold up the first frames: done now, for the
  // size the source has, before the clock starts.
  if (warm && source->width() >= 16 && source->height() >= 16)
    factory = warm(encoder_settings(args, source->width(), source->height()));
  const std::shared_ptr<Shared> shared = args.shared;
  const std::uint32_t fps = args.fps;
  Capturer capturer(std::move(args), std::move(factory));
  ready.set_value({true, {}});

  FrameSchedule schedule(Clock::now(), fps);
  x11::Cursor drawn;  // the pointer in the grab buffer, and where that area was
  int drawn_x = 0, drawn_y = 0;
  while (!*halt) {
    std::this_thread::sleep_until(schedule.next());
    if (*halt) break;
    const auto now = Clock::now();
    schedule.read(now);
    int ox = 0, oy = 0;
    if (screen != nullptr) {
      ox = screen->x();
      oy = screen->y();
    } else {
      window->origin(ox, oy);
    }
    // A still screen with a still pointer is not read again: the frame before it is repeated.
    x11::Cursor cursor = x11::read_cursor(d);
    const bool pointer_moved = !cursor.same_as(drawn) || ox != drawn_x || oy != drawn_y;
    const auto grabbed = source->grab(pointer_moved);
    if (grabbed == Source::Grab::gone || display.lost()) {
      on_capture_closed(*shared);
      break;
    }
    if (grabbed == Source::Grab::skip) continue;
    // The grab buffer is ours until the next grab, so the pointer is drawn into it directly.
    auto* pixels = const_cast<std::uint8_t*>(source->pixels());  // NOLINT
    if (grabbed == Source::Grab::frame) {
      x11::draw_cursor(cursor, pixels, source->stride(), source->width(), source->height(), ox, oy);
      drawn = std::move(cursor);
      drawn_x = ox;
      drawn_y = oy;
    }
    Frame frame{pixels, source->stride(), source->width(), source->height(), now};
    frame.unchanged = grabbed == Source::Grab::same;
    if (!capturer.on_frame(frame)) break;  // a kept failure has already ended the recording
  }
  source.reset();
  display.reset();
}

}  // namespace

Result<std::unique_ptr<CaptureControl>> start_capture(const CaptureTarget& target, CaptureArgs args,
                                                      EncoderFactory factory, EncoderWarmer warm) {
  auto halt = std::make_shared<std::atomic<bool>>(false);
  std::promise<Setup> ready;
  auto result = ready.get_future();
  std::thread thread;
  try {
    thread = std::thread(capture_thread, target, std::move(args), std::move(factory), std::move(warm), halt,
                         std::move(ready));
  } catch (const std::system_error& e) {
    return err(std::string("Failed to start the capture thread: ") + e.what());
  }
  const Setup setup = result.get();
  if (!setup.ok) {
    thread.join();
    return err(setup.error);
  }
  return std::make_unique<CaptureControl>(halt, std::move(thread));
}

}  // namespace vesk::recorder
