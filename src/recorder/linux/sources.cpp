/*
 * Lists the screens and windows that can be recorded, each with a JPEG preview, and turns a source
 * id back into a capture target while its screen or window is still there. list_sources opens one
 * display connection and reads the monitors first, then the windows. Before reading any window it
 * redirects all of them through Composite, so that parts other windows cover are still in each
 * picture. grab_thumbnail reads pixels with an x11::Grabber, and encode_thumbnail scales them and
 * turns them into a data URL. sources_json makes the list into a JSON array and keeps only valid
 * UTF-8 in its texts.
 */
#include "recorder/linux/sources.hpp"

#include <X11/extensions/Xcomposite.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <thread>

#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

std::optional<std::string> encode_thumbnail(const std::uint8_t* pixels, int stride, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
  // The scaled picture keeps 4 bytes a pixel, so it stays BGRX for the JPEG encoder.
  const Size size = thumbnail_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::vector<std::uint8_t> small(static_cast<std::size_t>(size.width) * size.height * 4);
  // A box filter averages every source pixel that falls on a preview pixel.
  if (libyuv::ARGBScale(pixels, stride, width, height, small.data(), size.width * 4, size.width, size.height,
                        libyuv::kFilterBox) != 0) {
    return std::nullopt;
  }
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // Quality 75, 4:2:0 chroma and the fast DCT. TJPF_BGRX treats each pixel's fourth byte as
  // padding. Because jpeg starts null, TurboJPEG allocates the output buffer itself.
  const int rc = tjCompress2(tj, small.data(), size.width, size.width * 4, size.height, TJPF_BGRX, &jpeg,
                             &jpeg_size, TJSAMP_420, 75, TJFLAG_FASTDCT);
  std::optional<std::string> out;
  if (rc == 0 && jpeg != nullptr) {
    out = "data:image/jpeg;base64," + base64({jpeg, jpeg_size});
  }
  // The JPEG buffer is freed whether or not compression worked, after its bytes have been copied
  // into the base64 text.
  if (jpeg != nullptr) tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

namespace {

std::optional<std::string> grab_thumbnail(Display* d, Drawable drawable, int x, int y, int width,
                                          int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // The grabber is sized to the area. A failed grab gives no preview; it does not fail the
  // listing.
  x11::Grabber grabber(d, width, height);
  if (!grabber.grab(drawable, x, y)) return std::nullopt;
  return encode_thumbnail(grabber.pixels(), grabber.stride(), width, height);
}

}  // namespace

std::vector<CaptureSource> list_sources() {
  std::vector<CaptureSource> out;
  auto display = x11::open_display();
  if (!display) return out;
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  int n = 0;
  for (const auto& m : x11::monitors(d)) {
    CaptureSource s;
    // A screen's id carries its monitor atom as a number, and parse_source_id compares that number
    // against the monitors present now.
    s.id = "screen:" + std::to_string(m.name);
    s.kind = "screen";
    // Screens are numbered in the order x11::monitors returns them, which puts the primary first.
    s.title = "Screen " + std::to_string(++n);
    s.app = blank_text(m.label) ? std::string() : m.label;  // a name of blanks is none
    s.width = m.width;
    s.height = m.height;
    s.thumb = grab_thumbnail(d, root, m.x, m.y, m.width, m.height);
    out.push_back(std::move(s));
  }
  const auto windows = x11::list_windows(d);
  // Redirected windows keep their whole picture even where others cover them; they repaint into
  // the new storage once, so all are redirected first and then read after a short wait.
  int event_base = 0, error_base = 0;
  const bool composite = XCompositeQueryExtension(d, &event_base, &error_base) != 0;
  if (composite) {
    for (const auto& w : windows) XCompositeRedirectWindow(d, w.id, CompositeRedirectAutomatic);
    x11::take_error(d);
    // The wait is spent only when there was something to redirect.
    if (!windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (const auto& w : windows) out.push_back(window_source(d, w, composite));
  if (composite) {
    // Each window goes back to the server's normal painting once its preview is read. Errors from
    // windows that closed in the meantime are taken and dropped.
    for (const auto& w : windows) XCompositeUnredirectWindow(d, w.id, CompositeRedirectAutomatic);
    x11::take_error(d);
  }
  return out;
}

CaptureSource window_source(Display* d, const x11::WindowInfo& w, bool redirected) {
  CaptureSource s;
  s.id = "window:" + std::to_string(w.id);
  s.kind = "window";
  // A window closed since the list was taken is listed with nothing of it, though its program may
  // run on.
  XWindowAttributes attrs{};
  // take_error also catches an error the request raised, not only a zero return. Either way the
  // record keeps only its id and kind.
  if (XGetWindowAttributes(d, w.id, &attrs) == 0 || x11::take_error(d) != 0) return s;
  s.width = attrs.width;
  s.height = attrs.height;
  s.title = x11::window_title(d, w.id);
  s.app = strip_exe(x11::process_base_name(w.pid));
  // With Composite, the window's own off-screen pixmap is read, so covered parts show. The pixmap
  // is freed once it has been read.
  if (redirected && s.width > 0 && s.height > 0) {
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, w.id);
    if (x11::take_error(d) == 0) {
      s.thumb = grab_thumbnail(d, pixmap, 0, 0, s.width, s.height);
      XFreePixmap(d, pixmap);
    }
  } else if (s.width > 0 && s.height > 0) {
    // Without it, the window is read in place on screen, so parts covered by other windows may not
    // show its own content.
    s.thumb = grab_thumbnail(d, w.id, 0, 0, s.width, s.height);
  }
  // Takes any error the grab left, so that it is not charged to the next request on the display.
  x11::take_error(d);
  return s;
}

nlohmann::ordered_json sources_json(const std::vector<CaptureSource>& sources) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : sources) {
    nlohmann::ordered_json o;
    o["id"] = s.id;
    o["kind"] = s.kind;
    o["title"] = valid_utf8(s.title);
    o["app"] = valid_utf8(s.app);
    o["width"] = s.width;
    o["height"] = s.height;
    // A missing preview is written as JSON null rather than left out, so every record has the same
    // keys.
    o["thumb"] = s.thumb ? nlohmann::ordered_json(*s.thumb) : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(o));
  }
  return list;
}

std::optional<CaptureTarget> parse_source_id(std::string_view id) {
  // The display is opened only for a well-formed id. The id counts only if its monitor or window
  // is listed right now.
  const auto ref = parse_source_text(id);
  if (!ref) return std::nullopt;
  auto display = x11::open_display();
  if (!display) return std::nullopt;
  if (ref->kind == SourceKind::screen) {
    for (const auto& m : x11::monitors(display.get())) {
      if (m.name == ref->handle) return CaptureTarget{SourceKind::screen, ref->handle};
    }
    return std::nullopt;
  }
  // Windows are matched against list_windows, so one that list_windows would now leave out
  // (minimised, hidden, untitled) no longer parses.
  for (const auto& w : x11::list_windows(display.get())) {
    if (w.id == ref->handle) return CaptureTarget{SourceKind::window, ref->handle};
  }
  return std::nullopt;
}

}  // namespace vesk::recorder
