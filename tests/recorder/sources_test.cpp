// Listing screens and windows under Xvfb and openbox.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <X11/Xatom.h>

#include <set>

#include "helpers.hpp"
#include "recorder/commands.hpp"
#include "recorder/linux/sources.hpp"

using namespace vesk::recorder;
using namespace rectest;

namespace {

// Decodes base64 for the thumbnail checks: characters outside the alphabet, = padding included,
// are skipped, and a byte is put out each time 8 bits have gathered; fewer than 8 bits left at the
// end are dropped. acc is unsigned, so bits shifted past 32 simply fall away, and only the low
// ones are read.
std::vector<std::uint8_t> unbase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// A decoded thumbnail, 4 bytes per pixel in blue, green, red, unused order, rows packed with no
// padding.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;
  // Blue, green, red at the middle.
  std::array<int, 3> middle() const {
    // Offset of the pixel at row height/2, column width/2: in a 320x180 picture that is (90*320 +
    // 160)*4 = 115,840.
    const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
    return {bgrx[at], bgrx[at + 1], bgrx[at + 2]};
  }
};

Picture decode_thumb(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  // Thumbnails come as JPEG data URLs whose base64 is padded to a multiple of 4 characters.
  EXPECT_EQ(url.rfind(prefix, 0), 0U);
  EXPECT_EQ((url.size() - prefix.size()) % 4, 0U);
  const auto jpeg = unbase64(url.substr(prefix.size()));
  Picture p;
  tjhandle tj = tjInitDecompress();
  int sub = 0, space = 0;
  // A pitch of 0 asks TurboJPEG for rows of exactly width*4 bytes; if the header cannot be read,
  // the Picture stays 0x0 with no pixels.
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &p.width, &p.height, &sub, &space) == 0) {
    p.bgrx.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), p.bgrx.data(), p.width, 0, p.height, TJPF_BGRX, 0);
  }
  tjDestroy(tj);
  return p;
}

// A top-level window of this very process, as the program's own window would be, or one that says
// it is of the process `pid`.
class OwnWindow {
 public:
  // Opens its own display connection, so the window lives exactly as long as the object.
  // _NET_WM_PID is one 32-bit CARDINAL, which Xlib takes from a long, hence the long pid; XSync
  // makes sure the requests reached the server before the constructor returns.
  explicit OwnWindow(const std::string& title, long pid = ::getpid()) : d_(x11::open_display()) {
    Display* d = d_.get();
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0xffffff);
    XStoreName(d, w_, title.c_str());
    XChangeProperty(d, w_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w_);
    XSync(d, False);
  }
  // Destroys and syncs, so the window is gone from the server when the object is.
  ~OwnWindow() {
    XDestroyWindow(d_.get(), w_);
    XSync(d_.get(), False);
  }
  Window id() const { return w_; }

 private:
  x11::DisplayPtr d_;
  Window w_;
};

// True once the window manager has put the window in the root's _NET_CLIENT_LIST, found by its id
// in the lower-case hex that xprop prints.
bool client_listed(Window w) {
  auto d = x11::open_display();
  const auto out = capture_output("xprop -root _NET_CLIENT_LIST");
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", w);
  return out.find(hex) != std::string::npos;
}

}  // namespace

TEST(Sources, ScreensFirstThenWindowsWithTitlesAndProgramsButNotOurs) {
  // The title has blanks at both ends, which must survive into the source list.
  Child term({"xterm", "-T", "  Term Alpha  ", "-geometry", "60x20+100+100"});
  Child eyes({"xeyes", "-geometry", "240x160+700+100"});
  OwnWindow own("our own window");
  ASSERT_TRUE(wait_window("  Term Alpha  "));
  ASSERT_TRUE(wait_window("xeyes"));
  // Waits up to 2 s for the window manager to take our window, so its absence below comes from the
  // filter and not from timing.
  for (int i = 0; i < 100 && !client_listed(own.id()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(client_listed(own.id())) << "the window manager did not take our window";

  const auto sources = list_sources();
  ASSERT_GE(sources.size(), 3U);
  EXPECT_EQ(sources[0].kind, "screen");
  // The Xvfb screen here is 1920x1080 and comes first, as Screen 1.
  EXPECT_EQ(sources[0].title, "Screen 1");
  EXPECT_EQ(sources[0].width, 1920);
  EXPECT_EQ(sources[0].height, 1080);
  bool seen_window = false;
  const CaptureSource* term_src = nullptr;
  const CaptureSource* eyes_src = nullptr;
  // Once a window has been seen, any screen after it breaks the screens-first order.
  for (const auto& s : sources) {
    if (s.kind == "window") seen_window = true;
    if (s.kind == "screen") {
      EXPECT_FALSE(seen_window) << "a screen after a window";
    }
    EXPECT_NE(s.title, "our own window");
    if (s.title == "  Term Alpha  ") term_src = &s;  // blanks kept
    if (s.title == "xeyes") eyes_src = &s;
  }
  ASSERT_NE(term_src, nullptr);
  ASSERT_NE(eyes_src, nullptr);
  EXPECT_EQ(term_src->app, "xterm");
  EXPECT_EQ(eyes_src->app, "xeyes");  // it sets no pid of its own: the server's client record gives it
  EXPECT_EQ(eyes_src->width, 240);
  EXPECT_EQ(eyes_src->height, 160);
  // Ids from the list resolve back, while our own window's id does not, though the window manager
  // lists it.
  EXPECT_TRUE(parse_source_id(eyes_src->id).has_value());
  EXPECT_TRUE(parse_source_id(sources[0].id).has_value());
  EXPECT_FALSE(parse_source_id("window:" + std::to_string(own.id())).has_value());

  // Previews at the size rule's sizes, as one table.
  struct Want {
    const CaptureSource* source;
    int width, height;
  };
  // By the size rule: 1920x1080 gives 320x180, xeyes at 240x160 is under 320 and stays, and the
  // terminal is scaled to width 320 with its height by the same factor.
  const Want wants[] = {{&sources[0], 320, 180},
                        {eyes_src, 240, 160},
                        {term_src, 320, term_src->height * 320 / term_src->width}};
  for (const auto& w : wants) {
    ASSERT_TRUE(w.source->thumb.has_value()) << w.source->title;
    const auto pic = decode_thumb(*w.source->thumb);
    EXPECT_EQ(pic.width, w.width) << w.source->title;
    EXPECT_EQ(pic.height, w.height) << w.source->title;
  }

  // The command's answer: compact, keys in order.
  auto json = rec_sources();
  ASSERT_TRUE(json.ok());
  // Compact output has no blank after the colon, so the dump starts exactly with the id key.
  EXPECT_EQ(json->at(0).dump().rfind("{\"id\":\"screen:", 0), 0U);
  std::vector<std::string> keys;
  for (auto it = json->at(0).begin(); it != json->at(0).end(); ++it) keys.push_back(it.key());
  // The keys must come out in this order, not sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "app", "width", "height", "thumb"}));

  eyes.stop();
  // Polls for up to 1 s until the closed window no longer resolves.
  for (int i = 0; i < 50 && parse_source_id(eyes_src->id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(parse_source_id(eyes_src->id).has_value()) << "a closed window still resolves";
}

// A window that closes after the window list was taken is still listed, with nothing of it left to
// read, also while its program runs on.
TEST(Sources, AWindowClosedAfterTheListWasTakenIsListedEmpty) {
  // A program that keeps running, so the window's pid still names a live process after the window
  // is gone.
  Child program({"sleep", "60"});
  x11::WindowInfo listed;
  {
    OwnWindow window("closing", program.pid());
    // The listing is taken while the window exists; the end of the block destroys the window
    // before window_source reads it.
    listed = {window.id(), "closing", program.pid(), 300, 200};
  }
  auto d = x11::open_display();
  // Nothing of the window is left on the server, so title, program and size come back empty
  // although the listing still holds them and the process lives.
  const CaptureSource s = window_source(d.get(), listed);
  EXPECT_EQ(s.id, "window:" + std::to_string(listed.id));
  EXPECT_EQ(s.kind, "window");
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.app, "") << "the program named from before the window closed";
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
  EXPECT_FALSE(s.thumb.has_value());
}

// Lower-case hex as xprop prints ids, to find a window in its output.
std::string hex(Window w) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", w);
  return text;
}

// Gives another program's window the kinds named, in order ("A,B").
void set_window_types(Window w, const std::string& names) {
  // Writes the atoms as a 32-bit ATOM list over a connection of its own; Xlib takes format-32 data
  // as longs, hence the long vector.
  auto d = x11::open_display();
  std::vector<long> atoms;
  std::istringstream list(names);
  for (std::string name; std::getline(list, name, ',');)
    atoms.push_back(static_cast<long>(XInternAtom(d.get(), name.c_str(), False)));
  XChangeProperty(d.get(), w, XInternAtom(d.get(), "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
  XSync(d.get(), False);
}

TEST(Sources, WindowsTopMostFirstAndOnlyTheKindsAPersonWorksIn) {
  std::vector<std::unique_ptr<Child>> terms;
  // Each terminal opens 60 px further right than the last; a window that never appears is reported
  // and stands as 0.
  auto open = [&](const std::string& title) {
    terms.push_back(std::make_unique<Child>(std::vector<std::string>{
        "xterm", "-T", title, "-geometry", "40x10+" + std::to_string(60 * terms.size()) + "+80"}));
    const auto w = wait_window(title);
    EXPECT_TRUE(w) << title;
    return w ? w->id : Window{0};
  };
  const Window one = open("one");
  const Window two = open("two");
  const Window three = open("three");
  // The first type that is known counts.
  struct Kind {
    const char* title;
    const char* types;
    bool listed;
  };
  // Only the first known type counts: a toolbar listed before normal keeps the window out, while
  // an unknown type before normal is skipped and normal lets it in.
  const Kind kinds[] = {
      {"a dock", "_NET_WM_WINDOW_TYPE_DOCK", false},
      {"a utility", "_NET_WM_WINDOW_TYPE_UTILITY", false},
      {"a splash", "_NET_WM_WINDOW_TYPE_SPLASH", false},
      {"a notification", "_NET_WM_WINDOW_TYPE_NOTIFICATION", false},
      {"a toolbar first", "_NET_WM_WINDOW_TYPE_TOOLBAR,_NET_WM_WINDOW_TYPE_NORMAL", false},
      {"a dialog", "_NET_WM_WINDOW_TYPE_DIALOG", true},
      {"an unknown kind, then normal", "_VESK_TYPE_ODD,_NET_WM_WINDOW_TYPE_NORMAL", true},
  };
  for (const auto& k : kinds) {
    const Window w = open(k.title);
    set_window_types(w, k.types);
  }
  // Bring the first window to the front.
  sh("xdotool windowraise " + std::to_string(one));
  // The first terminal, opened earliest, is raised; _NET_CLIENT_LIST_STACKING runs from bottom to
  // top, so it is in front once its id ends the output just before the final newline, waited for
  // at most 5 s.
  for (int i = 0; i < 250; ++i) {
    const auto stack = capture_output("xprop -root _NET_CLIENT_LIST_STACKING");
    if (stack.size() > hex(one).size() && stack.rfind(hex(one)) == stack.size() - hex(one).size() - 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<std::string> titles;
  std::vector<std::string> ids;
  for (const auto& s : list_sources()) {
    if (s.kind != "window") continue;
    titles.push_back(s.title);
    ids.push_back(s.id);
  }
  // Position among the listed windows, or ids.size() when the window is missing.
  auto place = [&](Window w) {
    return std::find(ids.begin(), ids.end(), "window:" + std::to_string(w)) - ids.begin();
  };
  EXPECT_EQ(place(one), 0) << "the window in front comes first";
  // Three was opened after two and stays above it, so it comes earlier; the last check asks only
  // that two is listed at all.
  EXPECT_LT(place(three), place(two));
  EXPECT_LT(place(two), static_cast<std::ptrdiff_t>(ids.size()));
  for (const auto& k : kinds) {
    const bool listed = std::find(titles.begin(), titles.end(), k.title) != titles.end();
    EXPECT_EQ(listed, k.listed) << k.title;
  }
}

TEST(Sources, ACoveredWindowsPreviewShowsTheWindow) {
  // The blue terminal, opened later and larger, covers the red one's middle on screen.
  Child red({"xterm", "-T", "red one", "-bg", "red", "-geometry", "80x24+200+200"});
  ASSERT_TRUE(wait_window("red one"));
  Child blue({"xterm", "-T", "blue cover", "-bg", "blue", "-geometry", "100x30+150+150"});
  ASSERT_TRUE(wait_window("blue cover"));
  // Gives both terminals time to paint their backgrounds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const CaptureSource* src = nullptr;
  const auto sources = list_sources();
  for (const auto& s : sources) {
    if (s.title == "red one") src = &s;
  }
  ASSERT_NE(src, nullptr);
  ASSERT_TRUE(src->thumb.has_value());
  // The middle of the preview must be red, not blue: the preview shows the window itself, not the
  // screen area it sits under.
  const auto mid = decode_thumb(*src->thumb).middle();
  EXPECT_GT(mid[2], 180) << "red";
  EXPECT_LT(mid[0], 80) << "blue";
}

TEST(Sources, AtMostFortyWindowsAndMinimisedOnesAreLeftOut) {
  std::vector<std::unique_ptr<Child>> many;
  // 45 windows along a diagonal, 5 more than the cap.
  for (int i = 0; i < 45; ++i) {
    many.push_back(std::make_unique<Child>(std::vector<std::string>{
        "xeyes", "-geometry", "60x40+" + std::to_string(20 * i) + "+" + std::to_string(10 * i)}));
  }
  auto d = x11::open_display();
  // Waits up to 10 s until all 45 show, listed with a limit of 1000 so the cap does not apply.
  for (int i = 0; i < 200; ++i) {
    if (x11::list_windows(d.get(), 1000).size() >= 45) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // all is ordered front first, so all[40] to all[44] are the five at the bottom.
  const auto all = x11::list_windows(d.get(), 1000);
  ASSERT_GE(all.size(), 45U);
  // The five at the bottom come to the front, one after the other; the cap keeps the windows in
  // front, so they are listed and the five that sink to 41st to 45th place are not.
  for (std::size_t i = 40; i < 45; ++i) sh("xdotool windowraise " + std::to_string(all[i].id));
  // Waits until the last one raised, all[44], is in front; a limit of 1 gives just that window.
  for (int i = 0; i < 250 && x11::list_windows(d.get(), 1).at(0).id != all[44].id; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto sources = list_sources();
  std::set<std::string> listed;
  for (const auto& s : sources) {
    if (s.kind == "window") listed.insert(s.id);
  }
  // Exactly 40 windows pass: the five raised ones, now in front, are in, and all[35] to all[39],
  // pushed into the last five places, are out.
  EXPECT_EQ(listed.size(), 40U);
  for (std::size_t i = 35; i < 45; ++i) {
    EXPECT_EQ(listed.count("window:" + std::to_string(all[i].id)), i >= 40 ? 1U : 0U) << i;
  }
  // parse_source_id keeps the same cap, so a window outside the first 40 no longer resolves.
  EXPECT_FALSE(parse_source_id("window:" + std::to_string(all[39].id)).has_value())
      << "41st place still resolves";

  const Window first = all[0].id;
  EXPECT_TRUE(parse_source_id("window:" + std::to_string(first)).has_value());
  // all[0], resolving before, must stop resolving within 1 s of being minimised.
  sh("xdotool windowminimize " + std::to_string(first));
  for (int i = 0; i < 50 && parse_source_id("window:" + std::to_string(first)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(parse_source_id("window:" + std::to_string(first)).has_value())
      << "a minimised window resolves";
}

TEST(Sources, TwoMonitorsAreTwoScreensInOrder) {
  // Plain Xvfb has one monitor; two halves of it stand for two (the second has no output of its own).
  ASSERT_EQ(sh("xrandr --setmonitor VIRT-LEFT 960/254x1080/286+0+0 screen && "
               "xrandr --setmonitor VIRT-RIGHT 960/254x1080/286+960+0 none"),
            0);
  const auto sources = list_sources();
  // The monitors are removed before any ASSERT can return early, so a failure here still leaves
  // later tests a single-monitor screen.
  sh("xrandr --delmonitor VIRT-RIGHT; xrandr --delmonitor VIRT-LEFT");
  ASSERT_GE(sources.size(), 2U);
  EXPECT_EQ(sources[0].title, "Screen 1");
  EXPECT_EQ(sources[1].title, "Screen 2");
  EXPECT_EQ(sources[1].kind, "screen");
  // 960x1080 by the size rule gives 320 wide and 1080*320/960 = 360 high.
  EXPECT_EQ(sources[1].width, 960);
  EXPECT_EQ(sources[1].app, "VIRT-RIGHT");  // the monitor's own name: it has no output to name it
  ASSERT_TRUE(sources[1].thumb.has_value());
  EXPECT_EQ(decode_thumb(*sources[1].thumb).width, 320);
  EXPECT_EQ(decode_thumb(*sources[1].thumb).height, 360);
}

TEST(Sources, AMonitorNamedOnlyWithBlanksHasNoName) {
  const std::string name = "\"$(printf '\\343\\200\\200 ')\"";  // an ideographic space and a blank
  ASSERT_EQ(sh("xrandr --setmonitor " + name + " 960/254x1080/286+960+0 none"), 0);
  const auto sources = list_sources();
  sh("xrandr --delmonitor " + name);
  // The full Xvfb screen is 1920 wide, so the one 960 wide is the new monitor.
  const auto it = std::find_if(sources.begin(), sources.end(), [](const auto& s) { return s.width == 960; });
  ASSERT_NE(it, sources.end());
  // A monitor name made only of blanks counts as no name.
  EXPECT_EQ(it->app, "");
}

TEST(Sources, TitlesFoundOnlyInWmNameAreDecoded) {
  Child eyes({"xeyes", "-geometry", "120x80+300+300"});
  const auto w = wait_window("xeyes");
  ASSERT_TRUE(w);
  auto d = x11::open_display();
  Display* dpy = d.get();
  // Without _NET_WM_NAME, the title can only come from WM_NAME, whose bytes are read by the
  // encoding atom stored with them.
  ASSERT_EQ(XDeleteProperty(dpy, w->id, XInternAtom(dpy, "_NET_WM_NAME", False)), 1);
  // The same text through a text list, so that COMPOUND_TEXT is what a client would have written.
  auto compound = [&](const char* utf8) {
    // Xlib takes a list of non-const char pointers; the text is only read.
    char* list[] = {const_cast<char*>(utf8)};
    XTextProperty p{};
    EXPECT_EQ(Xutf8TextListToTextProperty(dpy, list, 1, XCompoundTextStyle, &p), Success);
    EXPECT_EQ(p.encoding, XInternAtom(dpy, "COMPOUND_TEXT", False));
    // Copies the bytes before XFree releases the buffer that Xlib allocated.
    std::string bytes(reinterpret_cast<const char*>(p.value), p.nitems);
    XFree(p.value);
    return bytes;
  };
  struct Case {
    Atom encoding;
    std::string bytes;
    std::string title;
  };
  // Latin-1 STRING, COMPOUND_TEXT and UTF8_STRING must all come out as UTF-8; invalid UTF-8 or an
  // unknown encoding atom gives an empty title.
  const Case cases[] = {
      {XA_STRING, "Caf\xe9 cr\xe8me", "Café crème"},  // Latin-1
      {XInternAtom(dpy, "COMPOUND_TEXT", False), compound("Привет, мир"), "Привет, мир"},
      {XInternAtom(dpy, "COMPOUND_TEXT", False), compound("日本語のまど"), "日本語のまど"},
      {XInternAtom(dpy, "UTF8_STRING", False), "naïve ✓", "naïve ✓"},
      // what cannot be read counts as no title, as in _NET_WM_NAME
      {XInternAtom(dpy, "UTF8_STRING", False), "notes\xff", ""},
      {XInternAtom(dpy, "VESK_NO_SUCH_TEXT", False), "notes", ""},
  };
  for (const auto& c : cases) {
    // Format 8 with the case's encoding atom, replacing what the previous case wrote.
    XChangeProperty(dpy, w->id, XA_WM_NAME, c.encoding, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size()));
    XSync(dpy, False);
    EXPECT_EQ(x11::window_title(dpy, w->id), c.title) << c.bytes;
  }
}

TEST(Sources, AWindowTitledOnlyWithBlanksOfAnyScriptOrWithBytesThatAreNoTextIsLeftOut) {
  Child eyes({"xeyes", "-geometry", "120x80+300+300"});
  const auto w = wait_window("xeyes");
  ASSERT_TRUE(w);
  auto d = x11::open_display();
  Display* dpy = d.get();
  // Only a title with something besides Unicode white space is listed: a zero-width space counts
  // as visible, and invalid or cut UTF-8 leaves the window out just as a blank title does.
  const std::pair<std::string, bool> cases[] = {
      {"\u3000", false},
      {" \u00a0\u2003 ", false},
      {"\u3000x\u3000", true},
      {"\u200b", true},
      // a title that is no UTF-8 cannot be read, as one with a cut sequence
      {"notes\xff", false},
      {"caf\xc3", false},
      {"caf\xc3\xa9", true}};
  for (const auto& [title, listed] : cases) {
    XChangeProperty(dpy, w->id, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(dpy, False);
    // Asked directly with a limit of 1000, so only the title rule decides whether the window is
    // there.
    const auto windows = x11::list_windows(dpy, 1000);
    const bool seen =
        std::any_of(windows.begin(), windows.end(), [&](const auto& x) { return x.id == w->id; });
    EXPECT_EQ(seen, listed) << title;
  }
}

TEST(Sources, WithoutTheClientListWindowsAreTheClientsUnderTheRoot) {
  Child one({"xterm", "-T", "under one", "-geometry", "40x10+100+500"});
  Child two({"xterm", "-T", "under two", "-geometry", "40x10+400+500"});
  const auto w1 = wait_window("under one");
  const auto w2 = wait_window("under two");
  ASSERT_TRUE(w1 && w2);
  // Raises the first terminal and waits up to 5 s until it is last in the stacking list, that is
  // in front.
  sh("xdotool windowraise " + std::to_string(w1->id));
  for (int i = 0; i < 250; ++i) {
    const auto stack = capture_output("xprop -root _NET_CLIENT_LIST_STACKING");
    if (stack.size() > hex(w1->id).size() &&
        stack.rfind(hex(w1->id)) == stack.size() - hex(w1->id).size() - 1)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The window manager puts a frame around each client and marks the client with WM_STATE; its
  // lists go, as under a window manager that keeps none.
  auto d = x11::open_display();
  // Deleting both lists from the root leaves list_windows only the root's children, the window
  // manager's frames, to search for the clients marked with WM_STATE.
  Display* dpy = d.get();
  for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"})
    XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, list, False));
  XSync(dpy, False);
  const auto windows = x11::list_windows(dpy, 1000);
  // Had the window manager written its list again, the fallback would not be what was tested.
  ASSERT_EQ(capture_output("xprop -root _NET_CLIENT_LIST").find("0x"), std::string::npos)
      << "the window manager wrote its list again";
  std::vector<Window> ids;
  for (const auto& w : windows) ids.push_back(w.id);
  const auto at1 = std::find(ids.begin(), ids.end(), w1->id);
  const auto at2 = std::find(ids.begin(), ids.end(), w2->id);
  ASSERT_NE(at1, ids.end());
  ASSERT_NE(at2, ids.end());
  // Without the lists, the front-first order must still hold.
  EXPECT_LT(at1, at2) << "the window in front comes first";
  EXPECT_EQ(windows[static_cast<std::size_t>(at1 - ids.begin())].title, "under one");
  // A window found through the fallback still resolves as a source id.
  EXPECT_TRUE(parse_source_id("window:" + std::to_string(w1->id)).has_value());
}
