// The web view's window as the window manager knows it: chromium's top-level X11 window. It is
// placed once (its size, centred on its screen, its minimum size in logical pixels and the program's
// icon) and brought forward on request: over the protocol where chromium has a command for it, on
// the X11 window itself where it has none. X11 cannot keep a window out of screen captures, so that
// setting does nothing here.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "config/window_icons.hpp"
#include "shell/devtools.hpp"

namespace vesk::shell {

// The screen's available area and the display's scale factor, as the page measures them.
struct Screen {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

// Where the window goes: its size, its top-left corner when it is centred (never off the screen's
// top or left edge), and its minimum size in device pixels (0 for none).
struct Placement {
  int width = 0;
  int height = 0;
  std::optional<int> left;
  std::optional<int> top;
  int min_width = 0;
  int min_height = 0;
};

// Without a measured screen the window keeps its size where chromium put it, at a scale of 1.
Placement place_on(const std::optional<Screen>& screen, const config::WindowConfig& window);

// Sets the minimum size (none when 0) on the top-level windows of process `pid` with WM_CLASS
// `wm_class`, and gives their ids: none when no such window exists yet.
std::vector<unsigned long> set_min_size(pid_t pid, const std::string& wm_class, int width, int height);

// Keeps `icons` as the icon of X11 window `window` while both live: chromium puts its own there when
// it starts and whenever a page loads, and each time ours goes back. A thread of its own waits for
// the window's changes.
class IconKeeper {
 public:
  IconKeeper(unsigned long window, std::span<const config::IconPicture> icons);
  ~IconKeeper();
  IconKeeper(const IconKeeper&) = delete;
  IconKeeper& operator=(const IconKeeper&) = delete;

 private:
  int wake_ = -1;
  std::thread thread_;
};

// Keeping a window out of screen captures: not available on X11, so this does nothing.
void set_content_protected(pid_t pid, bool on);

class X11Window {
 public:
  // `blocking` runs slow work (talking to the X server) off the window thread;
  // its result comes back through the io_context. Without it that work runs on the window thread.
  using Blocking = std::function<void(std::function<void()> work)>;
  X11Window(boost::asio::io_context& io, DevTools& devtools, const config::WindowConfig& window,
            Blocking blocking = {});

  // Places the browser window of page `target` (of process `pid`, X11 class `wm_class`), measuring
  // the screen in the page's `session`, and gives it the program's icon.
  void place(const std::string& target, const std::string& session, pid_t pid, std::string wm_class);
  // Un-minimise (only a minimised window changes state), bring to the front and focus.
  void raise(const std::string& session);

 private:
  void measured(const std::optional<Screen>& screen);
  void found(const std::vector<unsigned long>& windows);
  void apply_hints(int min_width, int min_height, int tries);

  boost::asio::io_context& io_;
  DevTools& devtools_;
  const config::WindowConfig& window_;
  Blocking blocking_;
  std::optional<int> window_id_;
  pid_t pid_ = -1;
  std::string wm_class_;
  std::unique_ptr<IconKeeper> icon_keeper_;
  // Set while this window lives; slow work that finishes after it has gone finds it expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::shell
