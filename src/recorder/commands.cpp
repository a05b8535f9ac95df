#include "recorder/commands.hpp"

#include <cmath>
#include <ctime>
#include <sstream>

#include "recorder/finish.hpp"
#include "recorder/linux/encoder.hpp"
#include "recorder/linux/sources.hpp"
#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

RecState::RecState() = default;
RecState::~RecState() = default;

namespace {

// A null sink renders up to two seconds ahead: what plays now reaches a new monitor that late.
constexpr auto kSoundReadyLimit = std::chrono::milliseconds(3000);

// How the JSON reader names a value that it did not expect.
std::string unexpected(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) {
    std::ostringstream s;
    s.precision(17);
    s << v.get<double>();
    auto text = s.str();
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return "floating point `" + text + "`";
  }
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

Result<std::string> read_id(const nlohmann::json& v) {
  if (!v.is_string()) return err("invalid type: " + unexpected(v) + ", expected a string");
  return v.get<std::string>();
}

Result<std::uint32_t> read_fps(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > UINT32_MAX) return err("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return err("invalid value: integer `" + v.dump() + "`, expected u32");
  return err("invalid type: " + unexpected(v) + ", expected u32");
}

Result<bool> read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return err("invalid type: " + unexpected(v) + ", expected a boolean");
  return v.get<bool>();
}

// The fields in their order; a value of the wrong type is refused as it is read, and only then is a
// missing one named by `missing`.
template <typename Missing>
Result<StartArgs> read_fields(const nlohmann::json* id, const nlohmann::json* fps,
                              const nlohmann::json* system, const nlohmann::json* mic, Missing missing) {
  StartArgs args;
  if (id != nullptr) {
    auto r = read_id(*id);
    if (!r) return err(r.error());
    args.id = r.value();
  }
  if (fps != nullptr) {
    auto r = read_fps(*fps);
    if (!r) return err(r.error());
    args.fps = r.value();
  }
  if (system != nullptr) {
    auto r = read_bool(*system);
    if (!r) return err(r.error());
    args.system_audio = r.value();
  }
  if (mic != nullptr) {
    auto r = read_bool(*mic);
    if (!r) return err(r.error());
    args.mic = r.value();
  }
  if (id == nullptr) return err(missing("id"));
  if (fps == nullptr) return err(missing("fps"));
  if (system == nullptr) return err(missing("systemAudio"));
  if (mic == nullptr) return err(missing("mic"));
  return args;
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Clears the "starting" mark however rec_start leaves.
class StartingMark {
 public:
  explicit StartingMark(RecState& state) : state_(state) {}
  ~StartingMark() {
    {
      const std::lock_guard lock(state_.mutex);
      state_.starting = false;
    }
    state_.idle.notify_all();
  }
  StartingMark(const StartingMark&) = delete;
  StartingMark& operator=(const StartingMark&) = delete;

 private:
  RecState& state_;
};

// What the start arguments' type errors say was expected.
std::string start_args_expecting() {
  return "struct StartArgs";
}

// The audio thread, when sound was asked for. Sound comes first, and the capture only once what
// already plays comes in (or the wait ends): a new stream's first sound can take over a second to
// come (1.5 s from a null sink), and a clock started before it would begin the file with that much of
// the sound missing.
std::unique_ptr<AudioHandle> maybe_start_audio(bool wanted, const std::shared_ptr<Shared>& shared,
                                               bool system_audio, bool mic) {
  if (!wanted) return nullptr;
  auto audio = start_audio_capture(shared, system_audio, mic);
  audio->wait_ready(kSoundReadyLimit);
  return audio;
}

}  // namespace

bool rec_supported() {
  return static_cast<bool>(x11::open_display()) && h264_available();
}

Result<nlohmann::ordered_json> rec_sources() {
  return sources_json(list_sources());
}

Result<StartArgs> read_start_args(const nlohmann::json& value) {
  if (value.is_object()) {
    auto field = [&](const char* key) -> const nlohmann::json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    return read_fields(field("id"), field("fps"), field("systemAudio"), field("mic"),
                       [](const char* key) { return std::string("missing field `") + key + "`"; });
  }
  if (value.is_array()) {
    // Elements are read one by one: a wrong one is refused before the array's length is.
    const auto size = value.size();
    auto element = [&](std::size_t i) { return i < size ? &value[i] : nullptr; };
    auto args = read_fields(element(0), element(1), element(2), element(3), [&](const char*) {
      return "invalid length " + std::to_string(size) + ", expected " + start_args_expecting() +
             " with 4 elements";
    });
    if (args && size > 4)
      return err("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    return args;
  }
  return err("invalid type: " + unexpected(value) + ", expected " + start_args_expecting());
}

Result<nlohmann::ordered_json> rec_start(RecState& state, const StartArgs& args) {
  {
    // Only a mark is set under the lock: the slow set-up below must not hold up the window thread.
    const std::lock_guard lock(state.mutex);
    if (state.closed) return err("The program is closing.");
    if (state.active || state.starting) return err("Already recording.");
    state.starting = true;
  }
  StartingMark mark(state);
  // Without a display nothing can be recorded, whatever the id names.
  if (parse_source_text(args.id) && !x11::open_display())
    return err("Couldn't start recording: X11 error: cannot open the display");
  const auto target = parse_source_id(args.id);
  if (!target) return err("That screen or window is gone. Pick it again.");
  const std::uint32_t fps = clamp_fps(args.fps);
  auto folder = video_folder();
  if (!folder) return err(folder.error());
  // The name is taken at once, so two recordings in the same second get two files.
  auto name = reserve_file(*folder, file_name_for(local_now()));
  if (!name) return err(name.error());
  const auto path = *folder / *name;

  auto shared = std::make_shared<Shared>();
  const bool sound = args.system_audio || args.mic;
  std::unique_ptr<AudioHandle> audio = maybe_start_audio(sound, shared, args.system_audio, args.mic);
  CaptureArgs capture_args{path, shared, fps, sound};
  auto capture = start_capture(*target, capture_args, make_ffmpeg_encoder, warm_ffmpeg_encoder);
  if (!capture) {
    audio.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return err("Couldn't start recording: " + capture.error());
  }
  auto recording = std::make_unique<Recording>();
  recording->capture = std::move(capture.value());
  recording->shared = shared;
  recording->audio = std::move(audio);
  recording->path = path;
  recording->name = *name;
  recording->created_file = true;
  {
    const std::lock_guard lock(state.mutex);
    state.active = std::move(recording);
  }
  nlohmann::ordered_json answer;
  answer["name"] = *name;
  return answer;
}

nlohmann::ordered_json rec_status(RecState& state) {
  const std::lock_guard lock(state.mutex);
  if (!state.active) return nullptr;
  Recording& r = *state.active;
  nlohmann::ordered_json o;
  o["name"] = valid_utf8(r.name);
  o["secs"] = recording_secs(*r.shared);
  o["ended"] = r.shared->ended.load();
  const auto error = kept_error(*r.shared);
  o["error"] = error ? nlohmann::ordered_json(valid_utf8(*error)) : nlohmann::ordered_json(nullptr);
  o["system_sound"] = r.audio ? r.audio->flags().system_sound.load() : true;
  // A microphone that was asked for and failed is told, not recorded as silence.
  o["mic"] = r.audio ? r.audio->flags().mic_ok.load() : true;
  return o;
}

void rec_set_mic(RecState& state, bool on) {
  const std::lock_guard lock(state.mutex);
  if (state.active && state.active->audio) state.active->audio->flags().throw_mic(on);
}

Result<nlohmann::ordered_json> rec_stop(RecState& state) {
  std::unique_ptr<Recording> recording;
  {
    const std::lock_guard lock(state.mutex);
    recording = std::move(state.active);
  }
  if (!recording) return err("Not recording.");
  auto done = finish_recording(std::move(*recording));
  if (!done) return err(done.error());
  return recorded_json(*done);
}

void finish_at_exit(RecState& state) {
  std::unique_ptr<Recording> recording;
  {
    std::unique_lock lock(state.mutex);
    state.idle.wait(lock, [&] { return !state.starting; });
    state.closed = true;
    recording = std::move(state.active);
  }
  if (recording) (void)finish_recording(std::move(*recording));
}

}  // namespace vesk::recorder
