// The mix of a recording's sound: each source's sound put on the clock of the first video frame,
// summed, and handed to the encoder a little behind that clock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "recorder/linux/sound_sources.hpp"

namespace vesk::recorder {

class Mixer {
 public:
  Mixer(std::shared_ptr<Shared> shared, std::shared_ptr<AudioFlags> flags)
      : shared_(std::move(shared)), flags_(std::move(flags)) {}

  // Hands the encoder the sound owed at `now`: up to the lag behind the clock, or, when `last`,
  // everything the sources delivered.
  void tick(std::list<SoundInput>& inputs, Clock::time_point now, bool last);

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<AudioFlags> flags_;
  std::uint64_t emitted_ = 0;  // frames handed over (or owed to no encoder) since the clock started
  std::vector<SampleQueue*> computer_;
  std::vector<std::uint8_t> out_;
};

}  // namespace vesk::recorder
