// The mix of a recording's sound: each source's sound put on the clock of the first video frame,
// summed, and handed to the encoder a little behind that clock.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "recorder/linux/sound_sources.hpp"

namespace vesk::recorder {

class Mixer {
 public:
  Mixer(std::shared_ptr<Shared> shared, std::shared_ptr<AudioFlags> flags)
      : shared_(std::move(shared)), flags_(std::move(flags)) {}

  // Hands the encoder the sound owed at `now`: up to the lag behind the clock, or, when `last`,
  // everything the sources delivered. `now` is when the sources were last read, so that a sound
  // thread held up between reading and mixing hands over no silence for sound it has yet to read.
  void tick(std::list<SoundInput>& inputs, Clock::time_point now, bool last);

 private:
  // The microphone switch thrown to `on` from frame `at` of the recording on.
  struct Switch {
    std::uint64_t at;
    bool on;
  };

  std::optional<Clock::time_point> clock_start();
  void note_switch(std::optional<Clock::time_point> start, Clock::time_point now);
  void place(std::list<SoundInput>& inputs, Clock::time_point start) const;
  std::uint64_t owed(const std::list<SoundInput>& inputs, Clock::time_point start, Clock::time_point now,
                     bool last) const;
  void mix(std::list<SoundInput>& inputs, std::uint64_t target);
  void hand_over();

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<AudioFlags> flags_;
  std::uint64_t emitted_ = 0;    // frames handed over (or owed to no encoder) since the clock started
  bool mic_on_ = true;           // the switch as it stands at frame emitted_
  std::deque<Switch> switches_;  // thrown since, oldest first
  std::vector<SampleQueue*> computer_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> piece_;
};

}  // namespace vesk::recorder
