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
// How long the connection and each answer of the set-up may take.
constexpr auto kAnswerLimit = std::chrono::seconds(5);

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
    in->came(Clock::now(), in->owner->read_before(), n / 2);
  }
}

// A held sink's sound is not wanted: only the pace at which it is read.
void discard(pa_stream* s, std::size_t /*bytes*/, void* /*userdata*/) {
  const void* data = nullptr;
  std::size_t n = 0;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
    pa_stream_drop(s);
  }
}

// Counts a request about `in` that its callback answers; false when it could not be sent.
bool asked(SoundInput& in, pa_operation* op) {
  if (!pulse::sent(op)) return false;
  ++in.pending;
  return true;
}

}  // namespace

void SoundInput::came(Clock::time_point at, Clock::time_point after, std::size_t samples) {
  arrived = at;
  came_after = after;
  fresh += samples;
  move(SourceEvent::sound);
}

void SoundInput::move(SourceEvent event) {
  using S = SourceState;
  using E = SourceEvent;
  switch (state) {
    case S::finding:
      if (event == E::found) state = S::opening;
      if (event == E::missing || event == E::ended) state = S::failed;
      break;
    case S::opening:
      if (event == E::sound) state = S::open;
      if (event == E::ended) state = S::ended;
      break;
    case S::open:
      if (event == E::ended) state = S::ended;
      break;
    case S::ended:
    case S::failed:
      break;
  }
}

SoundSources::SoundSources(std::shared_ptr<AudioFlags> flags, bool want_system, bool want_mic)
    : flags_(std::move(flags)), want_system_(want_system), want_mic_(want_mic) {}

// Streams go before the context, and the context before its loop.
SoundSources::~SoundSources() {
  inputs_.clear();
  held_.clear();
  ctx_.reset();
}

bool SoundSources::connect() {
  loop_.reset(pa_mainloop_new());
  if (loop_) ctx_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "vesk chat recorder"));
  if (!ctx_ || pa_context_connect(ctx_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    lost();
    return false;
  }
  const auto deadline = Clock::now() + kAnswerLimit;
  for (;;) {
    const auto state = pa_context_get_state(ctx_.get());
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || flags_->stop) break;
    if (Clock::now() >= deadline || !answer(deadline)) break;
  }
  if (pa_context_get_state(ctx_.get()) != PA_CONTEXT_READY) {
    lost();
    return false;
  }
  phase_ = Phase::running;
  learn_defaults();
  if (want_system_) {
    holding_ = true;
    // The speakers first, so that they come down to a small latency while the streams that play
    // are found.
    if (!default_sink_.empty())
      (void)pulse::sent(pa_context_get_sink_info_by_name(ctx_.get(), default_sink_.c_str(),
                                                         &SoundSources::on_default_sink, this));
    // Streams come, go and move; each new one gets its own monitor stream. The listing follows the
    // subscription, so that no stream falls between the two. The server's own events tell of a new
    // default sink.
    phase_ = Phase::subscribing;
    pa_context_set_subscribe_callback(ctx_.get(), &SoundSources::on_event, this);
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    if (!pulse::sent(pa_context_subscribe(ctx_.get(), mask, &SoundSources::on_subscribed, this))) {
      cannot_follow();
    }
  }
  if (want_mic_) find_mic();
  return true;
}

void SoundSources::pump(Clock::time_point until) {
  if (phase_ != Phase::lost) {
    while (setting_up() && Clock::now() < until && answer(until)) {
    }
  }
  std::this_thread::sleep_until(until);
  look();
  if (phase_ != Phase::lost) {
    for (int i = 0; i < 64 && pa_mainloop_iterate(loop_.get(), 0, nullptr) > 0; ++i) {
    }
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_.get()))) {
      end_broken();
    } else {
      lost();
    }
  }
  let_go();
  let_go_of_idle_sinks();
}

void SoundSources::look() {
  looked_before_ = looked_;
  looked_ = Clock::now();
}

// Waits for the server until `until`, or a tick at most, and handles what it said; false when the
// loop broke.
bool SoundSources::answer(Clock::time_point until) {
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
  pa_mainloop* m = loop_.get();
  look();
  return pa_mainloop_prepare(m, static_cast<int>(std::clamp<std::int64_t>(wait, 0, 10'000))) >= 0 &&
         pa_mainloop_poll(m) >= 0 && pa_mainloop_dispatch(m) >= 0;
}

// Waits until the request's callback has set `answered`; false when it was not sent, or no answer
// came in time (its callback is then never called).
bool SoundSources::await(pa_operation* op, const bool& answered) {
  if (op == nullptr) return false;
  const auto deadline = Clock::now() + kAnswerLimit;
  while (!answered && !flags_->stop && Clock::now() < deadline &&
         PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_.get())) && answer(deadline)) {
  }
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  return answered;
}

// A new stream is being followed: the server's answers about it, or its record stream, are due.
bool SoundSources::setting_up() const {
  if (phase_ == Phase::subscribing || phase_ == Phase::listing || asking_ > 0) return true;
  return std::any_of(inputs_.begin(), inputs_.end(), [](const SoundInput& in) {
    return in.pending > 0 ||
           (in.state == SourceState::opening && pa_stream_get_state(in.stream.get()) == PA_STREAM_CREATING);
  });
}

bool SoundSources::ready() const {
  if (phase_ == Phase::lost) return true;
  if (phase_ == Phase::subscribing || phase_ == Phase::listing) return false;
  return std::none_of(inputs_.begin(), inputs_.end(), [](const SoundInput& in) {
    return in.awaited && (in.state == SourceState::finding || in.state == SourceState::opening);
  });
}

// The sound server is unreachable or went away: what was asked for is no longer captured, but what
// came before is still mixed. The microphone is told first, so that a status that sees computer
// sound lost sees the microphone too.
void SoundSources::lost() {
  phase_ = Phase::lost;
  if (want_mic_) flags_->mic_ok = false;
  if (want_system_) flags_->system_sound = false;
  for (auto& in : inputs_) {
    in.move(SourceEvent::ended);
    in.stream.reset();
    in.pending = 0;  // a disconnected context answers none of the requests in flight
  }
  holding_ = false;
  held_.clear();
  asking_ = 0;
  ctx_.reset();
}

// The server would not tell us of the streams that play: computer sound cannot be captured, and no
// sink is held for it.
void SoundSources::cannot_follow() {
  phase_ = Phase::running;
  flags_->system_sound = false;
  holding_ = false;
  held_.clear();
}

// A program's stream ending is normal; the microphone failing is not, and is told.
void SoundSources::end(SoundInput& in) {
  in.move(SourceEvent::ended);
  in.stream.reset();
  if (in.is_mic()) flags_->mic_ok = false;
}

void SoundSources::end_broken() {
  for (auto& in : inputs_) {
    if (in.streaming() && !PA_STREAM_IS_GOOD(pa_stream_get_state(in.stream.get()))) end(in);
  }
  std::erase_if(held_,
                [](const auto& held) { return !PA_STREAM_IS_GOOD(pa_stream_get_state(held.second.get())); });
}

void SoundSources::let_go() {
  inputs_.remove_if([](const SoundInput& in) {
    const bool done = in.state == SourceState::failed || (in.state == SourceState::ended && in.queue.empty());
    return done && !in.is_mic() && in.pending == 0;
  });
}

// Our own sound now plays into the sink that the microphone hears.
void SoundSources::drop_loop_mic() {
  mic_loop_ = PA_INVALID_INDEX;
  if (SoundInput* in = mic(); in != nullptr && in->streaming()) end(*in);
}

SoundInput* SoundSources::mic() {
  const auto it =
      std::find_if(inputs_.begin(), inputs_.end(), [](const SoundInput& in) { return in.is_mic(); });
  return it == inputs_.end() ? nullptr : &*it;
}

// The default source, then each master it is made from. A sink's monitor is the speakers, not a
// microphone; a source made from one (a remap, at any depth) hears what plays into that sink, and is
// a microphone only when that sink is not where sound plays. Else recording it would record the call.
void SoundSources::find_mic() {
  SoundInput& in = inputs_.emplace_back();
  in.owner = this;
  in.awaited = true;
  if (default_source_.empty()) {
    mic_missing(in);  // no source at all
    return;
  }
  in.device = default_source_;
  std::string name = default_source_;
  for (int depth = 0; depth <= kMaxMasters; ++depth) {
    const auto source = source_facts(name);
    if (!source) break;  // no such source
    if (source->monitor_of_sink != PA_INVALID_INDEX) {
      if (depth == 0 || plays_into_speakers(*source)) break;
      mic_loop_ = source->monitor_of_sink;
      mic_open(in);
      return;
    }
    if (source->master.empty()) {
      mic_open(in);
      return;
    }
    name = source->master;
  }
  mic_missing(in);
}

// The default sink and source, as the server names them; both stay empty when it does not answer.
void SoundSources::learn_defaults() {
  struct Defaults {
    bool answered = false;
    std::string source, sink;
  } defaults;
  const auto on_server = [](pa_context* /*c*/, const pa_server_info* info, void* userdata) {
    auto& d = *static_cast<Defaults*>(userdata);
    d.answered = true;
    if (info == nullptr) return;
    if (info->default_source_name != nullptr) d.source = info->default_source_name;
    if (info->default_sink_name != nullptr) d.sink = info->default_sink_name;
  };
  if (!await(pa_context_get_server_info(ctx_.get(), on_server, &defaults), defaults.answered)) return;
  default_sink_ = defaults.sink;
  default_source_ = defaults.source;
}

// Reads the sink's monitor in its own format, so that the server converts nothing. A sink that goes
// away ends the stream rather than moving it to another source.
void SoundSources::hold(const pa_sink_info& sink) {
  if (!holding_ || sink.monitor_source_name == nullptr || held_.count(sink.index) != 0) return;
  pulse::Stream stream(
      pa_stream_new(ctx_.get(), "speakers held at a small latency", &sink.sample_spec, &sink.channel_map));
  if (!stream) return;
  pa_stream_set_read_callback(stream.get(), discard, nullptr);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &sink.sample_spec));
  if (pa_stream_connect_record(
          stream.get(), sink.monitor_source_name, &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
    return;
  held_.emplace(sink.index, std::move(stream));
}

// A sink that is not the default and that no followed stream plays into any more.
void SoundSources::let_go_of_idle_sinks() {
  std::erase_if(held_, [&](const auto& held) {
    const std::uint32_t sink = held.first;
    return sink != default_sink_index_ &&
           std::none_of(inputs_.begin(), inputs_.end(),
                        [&](const SoundInput& in) { return !in.is_mic() && in.sink == sink && in.live(); });
  });
}

std::optional<SoundSources::SourceFacts> SoundSources::source_facts(const std::string& name) {
  struct Answer {
    bool answered = false;
    std::optional<SourceFacts> facts;
  } answer;
  const auto on_source = [](pa_context* /*c*/, const pa_source_info* info, int eol, void* userdata) {
    auto& a = *static_cast<Answer*>(userdata);
    if (eol != 0) {
      a.answered = true;
      return;
    }
    if (info == nullptr) return;
    SourceFacts& f = a.facts.emplace();
    f.monitor_of_sink = info->monitor_of_sink;
    if (info->monitor_of_sink_name != nullptr) f.monitor_of_sink_name = info->monitor_of_sink_name;
    if (const char* master = pa_proplist_gets(info->proplist, "device.master_device"); master != nullptr)
      f.master = master;
  };
  if (!await(pa_context_get_source_info_by_name(ctx_.get(), name.c_str(), on_source, &answer),
             answer.answered))
    return std::nullopt;
  return answer.facts;
}

// The default sink, one that a stream of ours plays into (one that comes later drops the
// microphone), or one not named.
bool SoundSources::plays_into_speakers(const SourceFacts& monitor) const {
  return monitor.monitor_of_sink_name.empty() || monitor.monitor_of_sink_name == default_sink_ ||
         our_sinks_.count(monitor.monitor_of_sink) != 0;
}

void SoundSources::mic_missing(SoundInput& in) {
  in.move(SourceEvent::missing);
  flags_->mic_ok = false;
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
      other.queue.clear();
      end(other);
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
  const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    (void)pulse::sent(pa_context_get_server_info(c, &SoundSources::on_server, &self));
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  // PipeWire sends NEW without a sink and then CHANGE with it; a followed stream that moves to
  // another sink sends CHANGE.
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
    if (self.ignored_.count(index) != 0) return;
    if (pulse::sent(pa_context_get_sink_input_info(c, index, &SoundSources::on_input, &self))) ++self.asking_;
  } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    self.ignored_.erase(index);
  }
}

// A new default sink (headphones plugged in): held from now on, and the one before let go unless a
// followed stream plays into it.
void SoundSources::on_server(pa_context* c, const pa_server_info* info, void* userdata) {
  auto& self = *static_cast<SoundSources*>(userdata);
  if (info == nullptr || info->default_sink_name == nullptr || self.default_sink_ == info->default_sink_name)
    return;
  self.default_sink_ = info->default_sink_name;
  self.default_sink_index_ = PA_INVALID_INDEX;  // until the server names it
  (void)pulse::sent(
      pa_context_get_sink_info_by_name(c, self.default_sink_.c_str(), &SoundSources::on_default_sink, &self));
}

void SoundSources::on_input(pa_context* /*c*/, const pa_sink_input_info* info, int eol, void* userdata) {
  auto& self = *static_cast<SoundSources*>(userdata);
  if (eol != 0) {
    --self.asking_;
  } else if (info != nullptr) {
    self.take_input(*info, false);
  }
}

// One playing stream; the start waits for the sound of those that play when it begins.
void SoundSources::take_input(const pa_sink_input_info& info, bool at_start) {
  if (info.sink == PA_INVALID_INDEX || ignored_.count(info.index) != 0) return;
  if (SoundInput* now = following(info.index); now != nullptr) {
    if (now->sink == info.sink) return;
    // Moved to another sink, which ends its monitor stream: what that queued is still mixed, and the
    // stream is followed anew where it plays now.
    end(*now);
  }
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
    if (info != nullptr && info->monitor_source_name != nullptr) {
      in.device = info->monitor_source_name;
      in.owner->hold(*info);
    }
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

void SoundSources::on_default_sink(pa_context* /*c*/, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || info == nullptr) return;
  auto& self = *static_cast<SoundSources*>(userdata);
  // A later change may have overtaken this answer.
  if (info->name != nullptr && self.default_sink_ == info->name) self.default_sink_index_ = info->index;
  self.hold(*info);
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

// The entry that follows a program's stream now, if any: one that ended may leave its sound still
// to mix.
SoundInput* SoundSources::following(std::uint32_t index) {
  const auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const SoundInput& in) {
    return !in.is_mic() && in.sink_input == index && in.live();
  });
  return it == inputs_.end() ? nullptr : &*it;
}

}  // namespace vesk::recorder
