#include "recorder/linux/sound_sources.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48'000, 2};
// Filter sources name their master; a chain longer than this is taken for a loop.
constexpr int kMaxMasters = 8;

void on_read(pa_stream* s, std::size_t /*bytes*/, void* userdata) {
  auto* in = static_cast<SoundInput*>(userdata);
  const void* data = nullptr;
  std::size_t n = 0;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
    if (data == nullptr) {
      in->queue.insert(in->queue.end(), n / 2, 0);  // a hole: silence
    } else {
      const auto* p = static_cast<const std::uint8_t*>(data);
      for (std::size_t i = 0; i + 1 < n; i += 2)
        in->queue.push_back(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8)));
    }
    pa_stream_drop(s);
    in->came(Clock::now(), n / 2);
  }
}

// Counts a request about `in` that its callback answers; false when it could not be sent.
bool asked(SoundInput& in, pa_operation* op) {
  if (!pulse::sent(op)) return false;
  ++in.pending;
  return true;
}

}  // namespace

void SoundInput::came(Clock::time_point at, std::size_t samples) {
  arrived = at;
  fresh += samples;
  move(SourceEvent::sound);
}

void SoundInput::move(SourceEvent event) {
  using S = SourceState;
  using E = SourceEvent;
  if (event == E::broke) {
    state = S::failed;
    return;
  }
  switch (state) {
    case S::finding:
      if (event == E::found) state = S::opening;
      if (event == E::missing) state = S::failed;
      break;
    case S::opening:
      if (event == E::sound) state = S::heard;
      break;
    case S::heard:
      if (event == E::placed) state = S::placed;
      break;
    case S::placed:
      if (event == E::dry) state = S::dry;
      break;
    case S::dry:
      if (event == E::sound) state = S::heard;
      break;
    case S::failed:
      break;
  }
}

SoundSources::SoundSources(std::shared_ptr<AudioFlags> flags, bool want_system, bool want_mic)
    : flags_(std::move(flags)), want_system_(want_system), want_mic_(want_mic) {}

// Streams go before the context, and the context before its loop.
SoundSources::~SoundSources() {
  inputs_.clear();
  ctx_.reset();
}

bool SoundSources::connect() {
  loop_.reset(pa_mainloop_new());
  if (loop_) ctx_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "vesk chat recorder"));
  if (!ctx_ || pa_context_connect(ctx_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    lost();
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline && !flags_->stop) {
    pa_mainloop_iterate(loop_.get(), 0, nullptr);
    const auto state = pa_context_get_state(ctx_.get());
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (pa_context_get_state(ctx_.get()) != PA_CONTEXT_READY) {
    lost();
    return false;
  }
  phase_ = Phase::running;
  if (want_system_) {
    // Streams come and go; each new one gets its own monitor stream. The listing follows the
    // subscription, so that no stream falls between the two.
    phase_ = Phase::subscribing;
    pa_context_set_subscribe_callback(ctx_.get(), &SoundSources::on_event, this);
    if (!pulse::sent(pa_context_subscribe(ctx_.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                          &SoundSources::on_subscribed, this))) {
      cannot_follow();
    }
  }
  if (want_mic_) find_mic();
  return true;
}

void SoundSources::pump() {
  if (phase_ == Phase::lost) return;
  for (int i = 0; i < 64 && pa_mainloop_iterate(loop_.get(), 0, nullptr) > 0; ++i) {
  }
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_.get()))) {
    lost();
    return;
  }
  drop_broken();
}

bool SoundSources::ready() const {
  if (phase_ == Phase::lost) return true;
  if (phase_ == Phase::subscribing || phase_ == Phase::listing) return false;
  return std::none_of(inputs_.begin(), inputs_.end(), [](const SoundInput& in) {
    return in.awaited && (in.state == SourceState::finding || in.state == SourceState::opening);
  });
}

// The sound server is unreachable or went away: what was asked for is no longer captured. The
// microphone is told first, so that a status that sees computer sound lost sees the microphone too.
void SoundSources::lost() {
  phase_ = Phase::lost;
  if (want_mic_) flags_->mic_ok = false;
  if (want_system_) flags_->system_sound = false;
  inputs_.clear();
  ctx_.reset();  // a disconnected context answers none of the requests in flight
}

// The server would not tell us of the streams that play: computer sound cannot be captured.
void SoundSources::cannot_follow() {
  phase_ = Phase::running;
  flags_->system_sound = false;
}

// A program's stream ending is normal; the microphone failing is not, and is told.
void SoundSources::drop_broken() {
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    if (it->streaming() && !PA_STREAM_IS_GOOD(pa_stream_get_state(it->stream.get())))
      it->move(SourceEvent::broke);
    if (it->state == SourceState::failed && it->is_mic()) flags_->mic_ok = false;
    const bool drop = it->state == SourceState::failed && !it->is_mic() && it->pending == 0;
    it = drop ? inputs_.erase(it) : std::next(it);
  }
}

// Our own sound now plays into the sink that the microphone hears.
void SoundSources::drop_loop_mic() {
  mic_loop_ = PA_INVALID_INDEX;
  if (SoundInput* in = mic(); in != nullptr) {
    in->move(SourceEvent::broke);
    in->stream.reset();
    flags_->mic_ok = false;
  }
}

SoundInput* SoundSources::mic() {
  const auto it =
      std::find_if(inputs_.begin(), inputs_.end(), [](const SoundInput& in) { return in.is_mic(); });
  return it == inputs_.end() ? nullptr : &*it;
}

void SoundSources::find_mic() {
  SoundInput& in = inputs_.emplace_back();
  in.owner = this;
  in.awaited = true;
  if (!asked(in, pa_context_get_server_info(ctx_.get(), &SoundSources::on_server, &in))) mic_missing(in);
}

void SoundSources::mic_missing(SoundInput& in) {
  in.move(SourceEvent::missing);
  flags_->mic_ok = false;
}

void SoundSources::on_server(pa_context* c, const pa_server_info* info, void* userdata) {
  auto& in = *static_cast<SoundInput*>(userdata);
  --in.pending;
  if (info == nullptr || info->default_source_name == nullptr || *info->default_source_name == '\0') {
    in.owner->mic_missing(in);  // no source at all
    return;
  }
  in.device = info->default_source_name;
  in.owner->default_sink_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
  if (!asked(in, pa_context_get_source_info_by_name(c, info->default_source_name,
                                                    &SoundSources::on_mic_source, &in)))
    in.owner->mic_missing(in);
}

// The default source, then each master it is made from. A sink's monitor is the speakers, not a
// microphone; a source made from one (a remap, at any depth) hears what plays into that sink. It is
// a microphone only when that sink is not where sound plays: not the default sink, and no stream of
// ours plays into it (one that comes later drops it). Else recording it would record the call.
void SoundSources::on_mic_source(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
  auto& in = *static_cast<SoundInput*>(userdata);
  SoundSources& self = *in.owner;
  if (eol == 0) {
    if (info == nullptr || in.state != SourceState::finding || !in.checking.empty()) return;
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
      const bool speakers = in.depth == 0 || info->monitor_of_sink_name == nullptr ||
                            self.default_sink_ == info->monitor_of_sink_name ||
                            self.our_sinks_.count(info->monitor_of_sink) != 0;
      if (speakers) {
        self.mic_missing(in);
      } else {
        self.mic_loop_ = info->monitor_of_sink;
        self.mic_open(in);
      }
      return;
    }
    const char* master = pa_proplist_gets(info->proplist, "device.master_device");
    if (master == nullptr) {
      self.mic_open(in);
    } else if (in.depth < kMaxMasters) {
      in.checking = master;
    } else {
      self.mic_missing(in);
    }
    return;
  }
  --in.pending;
  if (in.state != SourceState::finding) return;
  if (in.checking.empty()) {
    self.mic_missing(in);  // no such source
    return;
  }
  const std::string next = std::exchange(in.checking, {});
  ++in.depth;
  if (!asked(in, pa_context_get_source_info_by_name(c, next.c_str(), &SoundSources::on_mic_source, &in)))
    self.mic_missing(in);
}

void SoundSources::mic_open(SoundInput& in) {
  open(in);
  flags_->mic_ok = in.state != SourceState::failed;
  if (in.state == SourceState::failed) mic_loop_ = PA_INVALID_INDEX;
  if (mic_loop_ == PA_INVALID_INDEX) return;
  // What plays into the sink that a loopback microphone hears is in the microphone already.
  for (auto& other : inputs_) {
    if (!other.is_mic() && other.sink == mic_loop_) {
      ignored_.insert(other.sink_input);
      other.move(SourceEvent::broke);
    }
  }
}

void SoundSources::on_subscribed(pa_context* c, int success, void* userdata) {
  auto& self = *static_cast<SoundSources*>(userdata);
  if (success == 0 || !pulse::sent(pa_context_get_sink_input_info_list(c, &SoundSources::on_listed, &self))) {
    self.cannot_follow();
    return;
  }
  self.phase_ = Phase::listing;
}

void SoundSources::on_listed(pa_context* /*c*/, const pa_sink_input_info* info, int eol, void* userdata) {
  auto& self = *static_cast<SoundSources*>(userdata);
  if (eol == 0) {
    if (info != nullptr) self.take_input(*info, true);
    return;
  }
  if (eol < 0) {
    self.cannot_follow();
    return;
  }
  self.phase_ = Phase::running;
}

void SoundSources::on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index,
                            void* userdata) {
  auto& self = *static_cast<SoundSources*>(userdata);
  const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // PipeWire sends NEW without a sink and then CHANGE with it.
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
    if (self.tracked(index) || self.ignored_.count(index) != 0) return;
    pulse::sent(pa_context_get_sink_input_info(c, index, &SoundSources::on_input, &self));
  } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    self.ignored_.erase(index);
  }
}

void SoundSources::on_input(pa_context* /*c*/, const pa_sink_input_info* info, int eol, void* userdata) {
  if (eol == 0 && info != nullptr) static_cast<SoundSources*>(userdata)->take_input(*info, false);
}

// One playing stream; the start waits for the sound of those that play when it begins.
void SoundSources::take_input(const pa_sink_input_info& info, bool at_start) {
  if (info.sink == PA_INVALID_INDEX || tracked(info.index) || ignored_.count(info.index) != 0) return;
  if (const char* pid = pa_proplist_gets(info.proplist, "application.process.id"); pid != nullptr) {
    if (x11::in_our_tree(static_cast<pid_t>(std::atoi(pid)))) {  // our own call is not recorded
      ignored_.insert(info.index);
      our_sinks_.insert(info.sink);
      if (info.sink == mic_loop_) drop_loop_mic();
      return;
    }
  }
  if (info.sink == mic_loop_) {  // heard through the microphone
    ignored_.insert(info.index);
    return;
  }
  SoundInput& in = inputs_.emplace_back();
  in.owner = this;
  in.sink_input = info.index;
  in.sink = info.sink;
  in.awaited = at_start && info.corked == 0;
  if (!asked(in, pa_context_get_sink_info_by_index(ctx_.get(), info.sink, &SoundSources::on_sink, &in)))
    in.move(SourceEvent::missing);
}

void SoundSources::on_sink(pa_context* /*c*/, const pa_sink_info* info, int eol, void* userdata) {
  auto& in = *static_cast<SoundInput*>(userdata);
  if (eol == 0) {
    if (info != nullptr && info->monitor_source_name != nullptr) in.device = info->monitor_source_name;
    return;
  }
  --in.pending;
  if (in.state != SourceState::finding) return;
  if (in.device.empty()) {
    in.move(SourceEvent::missing);
  } else {
    in.owner->open(in);
  }
}

void SoundSources::open(SoundInput& in) {
  in.move(open_stream(in) ? SourceEvent::found : SourceEvent::missing);
  if (in.state == SourceState::failed) in.stream.reset();
}

bool SoundSources::open_stream(SoundInput& in) {
  in.stream.reset(pa_stream_new(ctx_.get(), in.is_mic() ? "microphone" : "computer sound", &kSpec, nullptr));
  if (!in.stream) return false;
  pa_stream* s = in.stream.get();
  if (!in.is_mic() && pa_stream_set_monitor_stream(s, in.sink_input) < 0) return false;
  pa_stream_set_read_callback(s, on_read, &in);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = 480 * 4;  // 10 ms
  // The microphone is not moved elsewhere when it goes away: that would record another source
  // (often the speakers' monitor) as the microphone. It fails, and the status says so.
  const auto flags = in.is_mic() ? PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE : PA_STREAM_ADJUST_LATENCY;
  return pa_stream_connect_record(s, in.device.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) == 0;
}

bool SoundSources::tracked(std::uint32_t index) const {
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const SoundInput& in) { return !in.is_mic() && in.sink_input == index; });
}

}  // namespace vesk::recorder
