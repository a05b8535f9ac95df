// Where a recording's sound comes from, on the sound server: one monitor stream for each stream that
// another program plays (never one of our own process tree, nor one that the microphone hears), and,
// when the recording asked for it, the default source when it is a real input. While it takes
// computer sound it also holds the default sink, and each sink that those streams play into, at a
// small latency; it follows the default as it changes and the streams as they move.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "recorder/linux/audio.hpp"
#include "recorder/linux/pulse.hpp"

namespace vesk::recorder {

class SoundSources;

// What one source's stream is doing. Its moves, all made by SoundInput::move:
//   finding --found--> opening        its device is known; its record stream connects
//   finding --missing--> failed       no device, or one that is not a real input
//   opening --sound--> open           its first sound came
//   opening, open --ended--> ended    its stream ended or failed, or the server went away
// What an ended source queued is still mixed at its time; a program's source is let go once that
// is used up, or older than a clock yet to start can use (at once when it failed); the microphone
// stays.
enum class SourceState { finding, opening, open, ended, failed };
enum class SourceEvent { found, missing, sound, ended };

struct SoundInput {
  SoundSources* owner = nullptr;
  std::uint32_t sink_input = PA_INVALID_INDEX;  // PA_INVALID_INDEX for the microphone
  std::uint32_t sink = PA_INVALID_INDEX;        // the sink that a program's stream plays into
  bool awaited = false;                         // the start waits for its first sound
  SourceState state = SourceState::finding;
  std::string device;  // the source that it records: the microphone, or the monitor of its sink
  int pending = 0;     // requests about it not yet answered: it is kept while there are any
  pulse::Stream stream;
  std::optional<Clock::time_point> arrived;  // when its newest sound was read
  // When the sources were looked at before that: its newest sound came after it. A sound thread held
  // up between two looks reads late what came early, so a pause is judged by this time, not by
  // when the sound was read.
  Clock::time_point came_after;
  SampleQueue queue;
  std::size_t fresh = 0;  // samples at the end of the queue that came since the mixer last looked
  // Samples at the end of the queue whose place waits for what comes next, and why: a pause seemed
  // to come before them, or they were read after the sound thread was held up.
  std::size_t doubted = 0;
  Pause doubt = Pause::none;
  // The mixer put its queued sound on the recording's clock; cleared when the queue runs dry, so
  // that sound after a pause is placed anew.
  bool placed = false;

  bool is_mic() const { return sink_input == PA_INVALID_INDEX; }
  bool streaming() const { return state == SourceState::opening || state == SourceState::open; }
  // Still follows its stream: being set up, or streaming.
  bool live() const { return state == SourceState::finding || streaming(); }
  // `samples` of sound, already in the queue, were read at `at`, having come after `after`.
  void came(Clock::time_point at, Clock::time_point after, std::size_t samples);
  void move(SourceEvent event);
};

class SoundSources {
 public:
  SoundSources(std::shared_ptr<AudioFlags> flags, bool want_system, bool want_mic);
  ~SoundSources();
  SoundSources(const SoundSources&) = delete;
  SoundSources& operator=(const SoundSources&) = delete;

  // Connects, finds the microphone and starts following the streams that play; false when the
  // server cannot be reached.
  bool connect();
  // Handles what the server says until `until`: while a new stream is being set up, each answer as
  // it comes, so that little of its start is missed; else all at once at the end. Then lets go of
  // the sources that are done with.
  void pump(Clock::time_point until);
  // The sources that were there at the start deliver sound, or cannot.
  bool ready() const;
  // When the server was last looked at: all that the sources delivered before it has been read.
  Clock::time_point looked() const { return looked_; }
  // When it was looked at before that: what is read now came after it.
  Clock::time_point read_before() const { return looked_before_; }
  std::list<SoundInput>& inputs() { return inputs_; }

 private:
  // The whole connection: computer sound counts as captured once every stream is followed, those
  // playing (the first listing) and those to come (the subscription).
  enum class Phase { connecting, subscribing, listing, running, lost };
  // What the microphone's search needs to know of a source.
  struct SourceFacts {
    std::uint32_t monitor_of_sink = PA_INVALID_INDEX;  // a sink's monitor: what plays into that sink
    std::string monitor_of_sink_name;
    std::string master;  // a filter source's master, or empty
  };

  void look();
  bool answer(Clock::time_point until);
  bool await(pa_operation* op, const bool& answered);
  void learn_defaults();
  void hold(const pa_sink_info& sink);
  void let_go_of_idle_sinks();
  bool setting_up() const;
  void lost();
  void cannot_follow();
  void end(SoundInput& in);
  void end_broken();
  void let_go();
  SoundInput* mic();
  void find_mic();
  std::optional<SourceFacts> source_facts(const std::string& name);
  bool plays_into_speakers(const SourceFacts& monitor) const;
  void mic_open(SoundInput& in);
  void mic_missing(SoundInput& in);
  void drop_loop_mic();
  void take_input(const pa_sink_input_info& info, bool at_start);
  void open(SoundInput& in);
  bool open_stream(SoundInput& in);
  SoundInput* following(std::uint32_t index);

  static void on_subscribed(pa_context* c, int success, void* userdata);
  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* userdata);
  static void on_server(pa_context* c, const pa_server_info* info, void* userdata);
  static void on_listed(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
  static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
  static void on_sink(pa_context* c, const pa_sink_info* info, int eol, void* userdata);
  static void on_default_sink(pa_context* c, const pa_sink_info* info, int eol, void* userdata);

  std::shared_ptr<AudioFlags> flags_;
  bool want_system_;
  bool want_mic_;
  Phase phase_ = Phase::connecting;
  pulse::Mainloop loop_;
  pulse::Context ctx_;
  std::list<SoundInput> inputs_;       // a list: callbacks hold pointers to its elements
  std::set<std::uint32_t> ignored_;    // streams that are not computer sound
  std::set<std::uint32_t> our_sinks_;  // sinks that a stream of ours plays into
  int asking_ = 0;                     // requests about new streams not yet answered
  // By sink: a record stream of 10 ms fragments on its monitor, read and thrown away. One steady
  // reader of small fragments holds a sink at a small latency; idle, it renders far ahead, and plays
  // a new short stream late, together with the next, or in one block before its monitor stream is
  // connected. Only while computer sound is followed, and only the sinks in use: the default one and
  // those that followed streams play into.
  std::map<std::uint32_t, pulse::Stream> held_;
  bool holding_ = false;
  std::string default_sink_;
  std::uint32_t default_sink_index_ = PA_INVALID_INDEX;
  std::string default_source_;
  Clock::time_point looked_;
  Clock::time_point looked_before_;
  std::uint32_t mic_loop_ = PA_INVALID_INDEX;  // the sink that a loopback microphone hears
};

}  // namespace vesk::recorder
