// Owned libpulse handles: a main loop, a context and record streams, each let go of exactly once.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace vesk::recorder::pulse {

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopFree>;

// Disconnects first, so that no callback of ours runs once the context is gone.
struct ContextClose {
  void operator()(pa_context* c) const {
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
using Context = std::unique_ptr<pa_context, ContextClose>;

struct StreamClose {
  void operator()(pa_stream* s) const {
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
using Stream = std::unique_ptr<pa_stream, StreamClose>;

// Lets go of an operation whose end is told by its callback; false when the request was refused.
inline bool sent(pa_operation* op) {
  if (op == nullptr) return false;
  pa_operation_unref(op);
  return true;
}

}  // namespace vesk::recorder::pulse
