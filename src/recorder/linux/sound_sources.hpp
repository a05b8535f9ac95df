// Where a recording's sound comes from, on the sound server: one monitor stream for each stream that
// another program plays (never one of our own process tree, nor one that feeds the microphone), and
// the default source when it is a real input and the microphone is switched on.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>

#include "recorder/linux/audio.hpp"
#include "recorder/linux/pulse.hpp"

namespace vesk::recorder {

struct SoundInput {
  pulse::Stream stream;
  std::uint32_t sink_input = PA_INVALID_INDEX;  // PA_INVALID_INDEX for the microphone
  std::string sink_monitor;                     // the monitor of the sink that the stream plays into
  bool waited = false;                          // the start waits for its first sound
  std::optional<Clock::time_point> arrived;     // when its newest sound came
  bool placed = false;                          // put on the recording's clock
  SampleQueue queue;
  bool is_mic() const { return sink_input == PA_INVALID_INDEX; }
};

class SoundSources {
 public:
  SoundSources(std::shared_ptr<AudioFlags> flags, bool want_system);
  ~SoundSources();
  SoundSources(const SoundSources&) = delete;
  SoundSources& operator=(const SoundSources&) = delete;

  // Connects and starts looking for the sources; false when the server cannot be reached.
  bool connect();
  // Handles what the server said since the last call, follows the microphone switch and drops
  // streams that ended.
  void pump();
  // The sources that were there at the start deliver sound, or cannot.
  bool ready() const;
  std::list<SoundInput>& inputs() { return inputs_; }

 private:
  enum class Mic { off, looking, open, failed };
  // A stream whose sink is being looked up.
  struct Lookup {
    SoundSources* self;
    std::uint32_t sink_input;
    bool waited;
    bool at_start;  // from the first listing
  };

  void lost();
  void look_up_mic();
  void mic_resolved(bool ok);
  void list_inputs();
  bool open_stream(SoundInput& in, const char* device, const char* name);
  void ignore_inputs_on(const std::string& sink_monitor);
  bool tracked(std::uint32_t index) const;

  static void on_subscribed(pa_context* c, int success, void* userdata);
  static void on_server(pa_context* c, const pa_server_info* info, void* userdata);
  static void on_mic_source(pa_context* c, const pa_source_info* info, int eol, void* userdata);
  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* userdata);
  static void on_listed(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
  static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
  void take_input(const pa_sink_input_info& info, bool at_start);
  static void on_sink(pa_context* c, const pa_sink_info* info, int eol, void* userdata);

  std::shared_ptr<AudioFlags> flags_;
  bool want_system_;
  pulse::Mainloop loop_;
  pulse::Context ctx_;
  std::list<SoundInput> inputs_;  // a list: the read callbacks hold pointers to its elements
  std::list<Lookup> lookups_;     // sink look-ups in flight, for the same reason
  std::set<std::uint32_t> ignored_;
  Mic mic_ = Mic::off;
  bool mic_at_start_ = false;  // the start waits for the microphone's decision
  std::string mic_loop_;       // the monitor that the microphone records, when it is a loopback
  bool subscribed_ = false;
  bool list_asked_ = false;
  bool listed_ = false;
  int start_lookups_ = 0;  // sink look-ups of the first listing not yet answered
  bool gone_ = false;
};

}  // namespace vesk::recorder
