#include "recorder/linux/sound_sources.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48'000, 2};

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
    in->arrived = Clock::now();
  }
}

}  // namespace

SoundSources::SoundSources(std::shared_ptr<AudioFlags> flags, bool want_system)
    : flags_(std::move(flags)), want_system_(want_system) {}

// Streams go before the context, and the context before its loop.
SoundSources::~SoundSources() {
  inputs_.clear();
  ctx_.reset();
  lookups_.clear();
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
  if (want_system_) {
    // Streams come and go; each new one gets its own monitor stream.
    pa_context_set_subscribe_callback(ctx_.get(), &SoundSources::on_event, this);
    pulse::sent(pa_context_subscribe(ctx_.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                     &SoundSources::on_subscribed, this));
  }
  // The microphone is known first: a stream that feeds it is not computer sound.
  mic_at_start_ = flags_->mic_on;
  if (mic_at_start_) {
    look_up_mic();
  } else if (want_system_) {
    list_inputs();
  }
  return true;
}

void SoundSources::pump() {
  if (gone_) {
    if (flags_->mic_on) flags_->mic_ok = false;
    return;
  }
  for (int i = 0; i < 64 && pa_mainloop_iterate(loop_.get(), 0, nullptr) > 0; ++i) {
  }
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_.get()))) {
    lost();
    return;
  }
  const bool on = flags_->mic_on;
  if (on && mic_ == Mic::off) look_up_mic();
  if (!on && mic_ == Mic::failed) {  // tried again when it is switched on
    mic_ = Mic::off;
    flags_->mic_ok = true;
  }
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(it->stream.get()))) {
      ++it;
      continue;
    }
    // A program's stream ending is normal; the microphone failing is not.
    if (it->is_mic()) {
      mic_ = Mic::failed;
      flags_->mic_ok = false;
    }
    it = inputs_.erase(it);
  }
}

bool SoundSources::ready() const {
  if (gone_) return true;
  if (mic_at_start_ && mic_ == Mic::looking) return false;
  if (want_system_ && (!listed_ || start_lookups_ > 0)) return false;
  return std::none_of(inputs_.begin(), inputs_.end(),
                      [](const SoundInput& in) { return in.waited && !in.arrived; });
}

// The sound server is unreachable or went away: what was asked for is no longer captured.
void SoundSources::lost() {
  gone_ = true;
  if (want_system_) flags_->system_sound = false;
  if (flags_->mic_on) flags_->mic_ok = false;
  mic_ = Mic::failed;
  inputs_.clear();
  ctx_.reset();
  lookups_.clear();  // a disconnected context calls none of them
}

void SoundSources::look_up_mic() {
  mic_ = Mic::looking;
  if (!pulse::sent(pa_context_get_server_info(ctx_.get(), &SoundSources::on_server, this)))
    mic_resolved(false);
}

void SoundSources::mic_resolved(bool ok) {
  if (!ok) {
    mic_ = Mic::failed;
    flags_->mic_ok = false;
  }
  if (want_system_ && !list_asked_) list_inputs();
}

void SoundSources::on_server(pa_context* c, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<SoundSources*>(userdata);
  if (info == nullptr || info->default_source_name == nullptr || *info->default_source_name == '\0') {
    self->mic_resolved(false);  // no source at all
    return;
  }
  if (!pulse::sent(pa_context_get_source_info_by_name(c, info->default_source_name,
                                                      &SoundSources::on_mic_source, self))) {
    self->mic_resolved(false);
  }
}

void SoundSources::on_mic_source(pa_context* /*c*/, const pa_source_info* info, int eol, void* userdata) {
  auto* self = static_cast<SoundSources*>(userdata);
  if (self->mic_ != Mic::looking) return;
  if (eol != 0 || info == nullptr) {
    self->mic_resolved(false);
    return;
  }
  // A sink's monitor is the speakers, not a microphone: recording it would record the call.
  if (info->monitor_of_sink != PA_INVALID_INDEX) {
    self->mic_resolved(false);
    return;
  }
  SoundInput& in = self->inputs_.emplace_back();
  in.waited = self->mic_at_start_;
  if (!self->open_stream(in, info->name, "microphone")) {
    self->inputs_.pop_back();
    self->mic_resolved(false);
    return;
  }
  // A microphone made from a sink's monitor (a loopback): what plays into that sink is already in it.
  if (const char* master = pa_proplist_gets(info->proplist, "device.master_device"); master != nullptr) {
    self->mic_loop_ = master;
    self->ignore_inputs_on(self->mic_loop_);
  }
  self->mic_ = Mic::open;
  self->flags_->mic_ok = true;
  self->mic_resolved(true);
}

void SoundSources::list_inputs() {
  list_asked_ = true;
  if (!pulse::sent(pa_context_get_sink_input_info_list(ctx_.get(), &SoundSources::on_listed, this)))
    listed_ = true;
}

void SoundSources::on_listed(pa_context* /*c*/, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* self = static_cast<SoundSources*>(userdata);
  if (eol == 0) {
    if (info != nullptr) self->take_input(*info, true);
    return;
  }
  self->listed_ = true;
  // Computer sound counts as captured once every stream is followed, those playing and those to come.
  if (self->subscribed_) self->flags_->system_sound = true;
}

void SoundSources::on_subscribed(pa_context* /*c*/, int success, void* userdata) {
  static_cast<SoundSources*>(userdata)->subscribed_ = success != 0;
}

void SoundSources::on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index,
                            void* userdata) {
  auto* self = static_cast<SoundSources*>(userdata);
  const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // PipeWire sends NEW without a sink and then CHANGE with it.
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
    if (self->tracked(index) || self->ignored_.count(index) != 0) return;
    pulse::sent(pa_context_get_sink_input_info(c, index, &SoundSources::on_input, self));
  } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    self->ignored_.erase(index);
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
      return;
    }
  }
  Lookup& look = lookups_.emplace_back(Lookup{this, info.index, at_start && info.corked == 0, at_start});
  if (at_start) ++start_lookups_;
  if (!pulse::sent(pa_context_get_sink_info_by_index(ctx_.get(), info.sink, &SoundSources::on_sink, &look))) {
    if (at_start) --start_lookups_;
    lookups_.pop_back();
  }
}

void SoundSources::on_sink(pa_context* /*c*/, const pa_sink_info* info, int eol, void* userdata) {
  auto* look = static_cast<Lookup*>(userdata);
  SoundSources* self = look->self;
  if (eol != 0) {
    if (look->at_start) --self->start_lookups_;
    self->lookups_.remove_if([look](const Lookup& l) { return &l == look; });
    return;
  }
  if (info == nullptr || info->monitor_source_name == nullptr || self->tracked(look->sink_input)) return;
  if (!self->mic_loop_.empty() && self->mic_loop_ == info->monitor_source_name) {
    self->ignored_.insert(look->sink_input);
    return;
  }
  SoundInput& in = self->inputs_.emplace_back();
  in.sink_input = look->sink_input;
  in.sink_monitor = info->monitor_source_name;
  in.waited = look->waited;
  if (!self->open_stream(in, info->monitor_source_name, "computer sound")) self->inputs_.pop_back();
}

bool SoundSources::open_stream(SoundInput& in, const char* device, const char* name) {
  in.stream.reset(pa_stream_new(ctx_.get(), name, &kSpec, nullptr));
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
  return pa_stream_connect_record(s, device, &attr, static_cast<pa_stream_flags_t>(flags)) == 0;
}

void SoundSources::ignore_inputs_on(const std::string& sink_monitor) {
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    if (!it->is_mic() && it->sink_monitor == sink_monitor) {
      ignored_.insert(it->sink_input);
      it = inputs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SoundSources::tracked(std::uint32_t index) const {
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const SoundInput& in) { return in.sink_input == index; });
}

}  // namespace vesk::recorder
