// Finishing a recording: stop capture, then sound, then finish the file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "recorder/linux/audio.hpp"
#include "recorder/linux/capture.hpp"
#include "recorder/recording.hpp"

namespace vesk::recorder {

struct Recording {
  Recording() = default;
  Recording(Recording&&) = default;
  Recording& operator=(Recording&&) = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Dropped in the order of the fields, not the reverse: the capture goes first, then the sound.
  ~Recording() {
    capture.reset();
    shared.reset();
    audio.reset();
  }

  std::unique_ptr<CaptureControl> capture;
  std::shared_ptr<Shared> shared;
  std::unique_ptr<AudioHandle> audio;
  std::filesystem::path path;
  std::string name;
  bool created_file = false;  // this recording made the file at start, so it may delete it
};

struct Recorded {
  std::string name;
  std::string path;
  std::uint64_t secs = 0;
  std::uint64_t size = 0;
};

nlohmann::ordered_json recorded_json(const Recorded& r);

Result<Recorded> finish_recording(Recording recording);

}  // namespace vesk::recorder
