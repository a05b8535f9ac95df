// The screens and windows that can be recorded, with previews, and source ids back to targets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/linux/capture.hpp"
#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

struct CaptureSource {
  std::string id;
  std::string kind;
  std::string title;
  std::string app;
  int width = 0;
  int height = 0;
  std::optional<std::string> thumb;
};

// Screens first ("Screen 1", ...), then at most 40 windows. Never fails: no display lists nothing.
std::vector<CaptureSource> list_sources();
// The record of a listed window, read again now. `redirected`: its picture is kept whole by the
// server (Composite), also where other windows cover it.
CaptureSource window_source(Display* d, const x11::WindowInfo& w, bool redirected = false);
nlohmann::ordered_json sources_json(const std::vector<CaptureSource>& sources);
// The target of an id while its source is still there to record.
std::optional<CaptureTarget> parse_source_id(std::string_view id);

// A JPEG data URL of a BGRX picture, scaled to the thumbnail size; none when it cannot be made.
std::optional<std::string> encode_thumbnail(const std::uint8_t* pixels, int stride, int width, int height);

}  // namespace vesk::recorder
