/*
 * Turns a running recording into a finished file and describes it as JSON. finish_recording takes
 * the recording's length first, stops the capture and then the sound, moves the encoder out of the
 * shared state under its mutex, and finishes it; recorded_json builds the reply from the result.
 */
#include "recorder/finish.hpp"

#include <system_error>

namespace vesk::recorder {

nlohmann::ordered_json recorded_json(const Recorded& r) {
  nlohmann::ordered_json o;
  o["name"] = valid_utf8(r.name);
  o["path"] = valid_utf8(r.path);
  o["secs"] = r.secs;
  o["size"] = r.size;
  return o;
}

Result<Recorded> finish_recording(Recording recording) {
  Shared& shared = *recording.shared;
  // Measured before anything stops, so stopping is not counted.
  const std::uint64_t secs = recording_secs(shared);
  if (recording.capture) recording.capture->stop();
  if (recording.audio) recording.audio->stop();
  std::unique_ptr<VideoEncoder> encoder;
  {
    const std::lock_guard lock(shared.encoder_mutex);
    encoder = std::move(shared.encoder);
    shared.encoder_taken = true;  // a late frame must not start a new file
  }
  std::error_code ec;
  // Without an encoder there is no file to finish: a file this recording made is removed, and a
  // kept error wins over the plain text.
  if (!encoder) {
    if (recording.created_file) std::filesystem::remove(recording.path, ec);
    if (auto kept = kept_error(shared)) return err(*kept);
    return err("Nothing was recorded.");
  }
  if (auto done = encoder->finish(); !done) return err("Couldn't finish the file: " + done.error());
  encoder.reset();
  // A failed size lookup gives a size of 0, not an error.
  const auto size = std::filesystem::file_size(recording.path, ec);
  return Recorded{recording.name, recording.path.string(), secs, ec ? 0 : static_cast<std::uint64_t>(size)};
}

}  // namespace vesk::recorder
