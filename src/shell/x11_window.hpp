// What chromium has no switch for, done on its X11 window: the minimum size, and the content
// protection seam (X11 cannot keep a window out of screen captures, so that one does nothing).
#pragma once

#include <sys/types.h>

#include <string>

namespace vesk::shell {

// Sets the minimum size hint on the top-level window of process `pid` with WM_CLASS `wm_class`.
// Gives false when no such window exists yet.
bool set_min_size(pid_t pid, const std::string& wm_class, int width, int height);

// Keeping a window out of screen captures: not available on X11, so this does nothing.
void set_content_protected(pid_t pid, bool on);

}  // namespace vesk::shell
