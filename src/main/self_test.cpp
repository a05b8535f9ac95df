/*
 * Exercises the recorder once without a window and appends progress lines to report.txt in the
 * given folder, each prefixed by the mode. It counts the listed sources, and for the mode
 * "sources" stops there. For any other mode it records the first screen source for about three
 * seconds at 30 frames a second, with sound only for "audio". It then reports whether an encoder
 * exists, any kept error and the system-sound flag, and finishes the recording, reporting its
 * length and size. Outcomes are told only in the report, never by the exit code.
 */
#include "main/self_test.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recorder/commands.hpp"
#include "recorder/finish.hpp"
#include "recorder/linux/encoder.hpp"
#include "recorder/linux/sources.hpp"

namespace vesk {

namespace rec = vesk::recorder;

namespace {

// The mode is used as written, in a file name inside the folder and at the head of every report
// line: only a slash (which would leave the folder) and control characters (which would break or
// forge lines) are unsafe there.
bool safe_mode(const std::string& mode) {
  // The byte is read as unsigned, so non-ASCII bytes are not counted as controls and are accepted.
  return std::none_of(mode.begin(), mode.end(),
                      [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

class Report {
 public:
  Report(const std::filesystem::path& dir, std::string prefix)
      : path_(dir / "report.txt"), prefix_(std::move(prefix)) {}
  // Opened and closed per line; a line that cannot be written is lost.
  void line(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::app);  // never creates the folder
    if (!out) return;
    out << ("[" + prefix_ + "] " + text + "\n");
  }

 private:
  std::filesystem::path path_;
  std::string prefix_;
};

}  // namespace

int self_test_recorder(const std::string& dir, const std::string& mode) {
  if (!safe_mode(mode)) {
    // The refused mode is written through rec::quoted rather than as it stands.
    Report(dir, rec::quoted(mode)).line("mode refused: no \"/\" and no control characters");
    return 0;
  }
  const Report report(dir, mode);
  report.line(std::string("start, capture supported=") + (rec::rec_supported() ? "true" : "false"));
  const auto sources = rec::list_sources();
  const auto screens =
      std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s.kind == "screen"; });
  // Thumbnails are counted over every source, not only the screens.
  const auto thumbs =
      std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s.thumb.has_value(); });
  report.line("sources=" + std::to_string(sources.size()) + " screens=" + std::to_string(screens) +
              " thumbs=" + std::to_string(thumbs));
  if (mode == "sources") {
    report.line("done");
    return 0;
  }
  const auto first =
      std::find_if(sources.begin(), sources.end(), [](const auto& s) { return s.kind == "screen"; });
  // The first screen's id is parsed back; a failed parse or a kind other than screen ends the run
  // with "no screen to record".
  const auto target = first == sources.end() ? std::nullopt : rec::parse_source_id(first->id);
  if (!target || target->kind != rec::SourceKind::screen) {
    report.line("no screen to record");
    return 0;
  }
  const bool audio = mode == "audio";
  const auto path = std::filesystem::path(dir) / ("self-test-" + mode + ".mp4");
  auto shared = std::make_shared<rec::Shared>();
  auto capture =
      rec::start_capture(*target, rec::CaptureArgs{path, shared, 30, audio}, rec::make_ffmpeg_encoder);
  if (!capture) {
    report.line("capture start failed: " + capture.error());
    return 0;
  }
  report.line("capture started");
  std::unique_ptr<rec::AudioHandle> sound;
  // Both system sound and the microphone are asked for, and only in "audio" mode; otherwise
  // `sound` stays empty and the report says "None".
  if (audio) sound = rec::start_audio_capture(shared, true, true);
  // Thirty sleeps of 100 ms make the three seconds the next report line names.
  for (int i = 0; i < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  bool encoder = false;
  {
    // The encoder pointer is read under encoder_mutex, the lock kept beside it in Shared.
    const std::lock_guard lock(shared->encoder_mutex);
    encoder = shared->encoder != nullptr;
  }
  const auto error = rec::kept_error(*shared);
  std::string system = "None";
  if (sound) system = std::string("Some(") + (sound->flags().system_sound ? "true" : "false") + ")";
  report.line(std::string("after 3s: encoder=") + (encoder ? "true" : "false") +
              " error=" + (error ? "Some(" + rec::quoted(*error) + ")" : std::string("None")) +
              " system sound ok=" + system);

  // The capture, shared state and sound handle go into one Recording for finish_recording, the
  // same call rec_stop uses.
  rec::Recording recording;
  recording.capture = std::move(capture.value());
  recording.shared = shared;
  recording.audio = std::move(sound);
  recording.path = path;
  recording.name = path.filename().string();
  report.line("finishing");
  auto done = rec::finish_recording(std::move(recording));
  // A failed finish is reported, and the run still ends with "done" and exit code 0.
  if (done) {
    report.line("recorded secs=" + std::to_string(done->secs) + " bytes=" + std::to_string(done->size));
  } else {
    report.line("record failed: " + done.error());
  }
  report.line("done");
  return 0;
}

}  // namespace vesk
