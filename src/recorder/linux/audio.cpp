#include "recorder/linux/audio.hpp"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <set>

#include "recorder/linux/x11.hpp"

namespace vesk::recorder {

void AudioHandle::stop() {
  flags_->stop = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48'000, 2};

struct Input {
  pa_stream* stream = nullptr;
  std::uint32_t sink_input = PA_INVALID_INDEX;  // PA_INVALID_INDEX for the microphone
  SampleQueue queue;
};

void on_read(pa_stream* s, std::size_t /*bytes*/, void* userdata) {
  auto* in = static_cast<Input*>(userdata);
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
  }
}

class Sound {
 public:
  Sound(std::shared_ptr<Shared> shared, std::shared_ptr<AudioFlags> flags, bool want_system, bool want_mic)
      : shared_(std::move(shared)),
        flags_(std::move(flags)),
        want_system_(want_system),
        want_mic_(want_mic) {}

  ~Sound() {
    for (auto& in : inputs_) close(in);
    inputs_.clear();
    if (ctx_ != nullptr) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  void run() {
    if (!connect()) lost(true);
    std::vector<std::uint8_t> out;
    std::uint64_t emitted = 0;
    while (!flags_->stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pump();
      std::optional<Clock::time_point> start;
      {
        const std::lock_guard lock(shared_->start_mutex);
        start = shared_->start;
      }
      if (!start) {  // sound from before the first frame is not kept
        for (auto& in : inputs_) in.queue.clear();
        continue;
      }
      const auto now = Clock::now();
      const auto us =
          now > *start ? std::chrono::duration_cast<std::chrono::microseconds>(now - *start).count() : 0;
      const std::uint64_t target = static_cast<std::uint64_t>(us) * 48'000 / 1'000'000;
      if (target <= emitted) continue;
      const std::uint64_t n = target - emitted;
      std::vector<SampleQueue*> computer;
      SampleQueue* mic = nullptr;
      for (auto& in : inputs_) {
        trim_audio_buffer(in.queue, n);
        if (in.sink_input == PA_INVALID_INDEX) {
          mic = &in.queue;
        } else {
          computer.push_back(&in.queue);
        }
      }
      mix_tick(computer, mic, flags_->mic_on, n, out);
      {
        const std::lock_guard lock(shared_->encoder_mutex);
        if (shared_->encoder) (void)shared_->encoder->audio_input(out);
      }
      emitted = target;
    }
  }

 private:
  bool connect() {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return false;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "vesk chat recorder");
    if (ctx_ == nullptr || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && !flags_->stop) {
      pa_mainloop_iterate(loop_, 0, nullptr);
      const auto state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) return false;
    if (want_mic_) {
      Input& in = inputs_.emplace_back();
      if (!open_stream(in, nullptr, "microphone")) {
        inputs_.pop_back();
        flags_->mic_ok = false;
      }
    }
    if (want_system_) {
      pa_operation_unref(pa_context_get_server_info(ctx_, &Sound::on_server, this));
      // Streams come and go; each new one gets its own monitor stream.
      pa_context_set_subscribe_callback(ctx_, &Sound::on_event, this);
      pa_operation_unref(pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }
    return true;
  }

  bool open_stream(Input& in, const char* device, const char* name) {
    in.stream = pa_stream_new(ctx_, name, &kSpec, nullptr);
    if (in.stream == nullptr) return false;
    if (in.sink_input != PA_INVALID_INDEX && pa_stream_set_monitor_stream(in.stream, in.sink_input) < 0)
      return false;
    pa_stream_set_read_callback(in.stream, on_read, &in);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 480 * 4;  // 10 ms
    // The microphone is not moved elsewhere when it goes away: that would record another source
    // (often the speakers' monitor) as the microphone. It fails, and the status says so.
    const auto flags = in.sink_input == PA_INVALID_INDEX ? PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                                         : PA_STREAM_ADJUST_LATENCY;
    return pa_stream_connect_record(in.stream, device, &attr, static_cast<pa_stream_flags_t>(flags)) == 0;
  }

  static void close(Input& in) {
    if (in.stream == nullptr) return;
    pa_stream_set_read_callback(in.stream, nullptr, nullptr);
    pa_stream_disconnect(in.stream);
    pa_stream_unref(in.stream);
    in.stream = nullptr;
  }

  // Handles what the server said since the last tick and drops streams that ended.
  void pump() {
    if (ctx_ == nullptr || loop_ == nullptr) return;
    for (int i = 0; i < 64 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
      lost(false);
      return;
    }
    for (auto it = inputs_.begin(); it != inputs_.end();) {
      if (it->stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(it->stream))) {
        ++it;
        continue;
      }
      // A program's stream ending is normal; the microphone failing is not.
      if (it->sink_input == PA_INVALID_INDEX) flags_->mic_ok = false;
      close(*it);
      it = inputs_.erase(it);
    }
  }

  // The sound server is unreachable or went away: what was asked for is no longer captured.
  void lost(bool at_start) {
    (void)at_start;
    if (want_system_) flags_->system_sound = false;
    if (want_mic_) flags_->mic_ok = false;
    for (auto& in : inputs_) close(in);
    inputs_.clear();
    if (ctx_ != nullptr) {
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
  }

  static void on_server(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Sound*>(userdata);
    if (info == nullptr) return;
    self->default_sink_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
    // The sink that feeds the default microphone must not be taken as computer sound too.
    if (info->default_source_name != nullptr) {
      pa_operation_unref(
          pa_context_get_source_info_by_name(c, info->default_source_name, &Sound::on_mic_source, self));
    } else {
      self->list_inputs();
    }
  }

  static void on_mic_source(pa_context* /*c*/, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<Sound*>(userdata);
    if (eol != 0) {
      self->list_inputs();
      return;
    }
    if (info == nullptr) return;
    self->mic_sink_ = info->monitor_of_sink;
    if (const char* master = pa_proplist_gets(info->proplist, "device.master_device"); master != nullptr) {
      self->mic_master_ = master;
    }
  }

  void list_inputs() {
    pa_operation_unref(pa_context_get_sink_input_info_list(ctx_, &Sound::on_input, this));
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* userdata) {
    auto* self = static_cast<Sound*>(userdata);
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // PipeWire sends NEW without a sink and then CHANGE with it.
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
      if (self->tracked(index) || self->ignored_.count(index) != 0) return;
      pa_operation_unref(pa_context_get_sink_input_info(c, index, &Sound::on_input, self));
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->ignored_.erase(index);
    }
  }

  bool tracked(std::uint32_t index) const {
    return std::any_of(inputs_.begin(), inputs_.end(),
                       [&](const Input& in) { return in.sink_input == index; });
  }

  static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<Sound*>(userdata);
    if (eol != 0 || info == nullptr || info->sink == PA_INVALID_INDEX) return;
    if (self->tracked(info->index) || self->ignored_.count(info->index) != 0) return;
    if (const char* pid = pa_proplist_gets(info->proplist, "application.process.id"); pid != nullptr) {
      if (x11::in_our_tree(static_cast<pid_t>(std::atoi(pid)))) {  // our own call is not recorded
        self->ignored_.insert(info->index);
        return;
      }
    }
    if (info->sink == self->mic_sink_) {
      self->ignored_.insert(info->index);
      return;
    }
    auto* pending = new PendingInput{self, info->index};  // NOLINT(cppcoreguidelines-owning-memory)
    pa_operation_unref(pa_context_get_sink_info_by_index(c, info->sink, &Sound::on_sink, pending));
  }

  struct PendingInput {
    Sound* self;
    std::uint32_t sink_input;
  };

  static void on_sink(pa_context* /*c*/, const pa_sink_info* info, int eol, void* userdata) {
    auto* pending = static_cast<PendingInput*>(userdata);
    if (eol != 0) {
      delete pending;  // NOLINT(cppcoreguidelines-owning-memory)
      return;
    }
    Sound* self = pending->self;
    if (info == nullptr || info->monitor_source_name == nullptr) return;
    if (self->tracked(pending->sink_input)) return;
    if (!self->mic_master_.empty() && self->mic_master_ == info->monitor_source_name) {
      self->ignored_.insert(pending->sink_input);
      return;
    }
    Input& in = self->inputs_.emplace_back();
    in.sink_input = pending->sink_input;
    if (!self->open_stream(in, info->monitor_source_name, "computer sound")) {
      close(in);
      self->inputs_.pop_back();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<AudioFlags> flags_;
  bool want_system_;
  bool want_mic_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::list<Input> inputs_;  // a list: the read callbacks hold pointers to its elements
  std::set<std::uint32_t> ignored_;
  std::string default_sink_;
  std::uint32_t mic_sink_ = PA_INVALID_INDEX;
  std::string mic_master_;
};

}  // namespace

std::unique_ptr<AudioHandle> start_audio_capture(const std::shared_ptr<Shared>& shared, bool want_system,
                                                 bool want_mic) {
  auto flags = std::make_shared<AudioFlags>();
  std::thread thread;
  try {
    thread = std::thread([shared, flags, want_system, want_mic] {
      Sound sound(shared, flags, want_system, want_mic);
      sound.run();
    });
  } catch (const std::system_error&) {
    if (want_system) flags->system_sound = false;
    if (want_mic) flags->mic_ok = false;
  }
  return std::make_unique<AudioHandle>(flags, std::move(thread));
}

}  // namespace vesk::recorder
