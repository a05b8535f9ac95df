#include "recorder/linux/mixer.hpp"

#include <algorithm>
#include <utility>

namespace vesk::recorder {

namespace {

// Sound is handed over this far behind the clock, so that a source that delivers late, or in
// pieces of up to a quarter of a second, still lands in its place instead of leaving gaps. Placing
// is by time, so the lag delays only the hand-over, never the sound beside the picture.
constexpr auto kLag = std::chrono::milliseconds(300);
// A source whose newest sound came more than this past where it would end following on has paused
// (a program stopped and started its stream, too briefly for its queue to run dry): the pause goes
// in as silence, up to when the sound was read. Whether it paused is judged by the earliest time
// the sound can have come, the look before the one that read it: a sound thread held up between two
// looks is no pause of the source, while a bursty source's own lateness of up to 30 ms inserts
// nothing. A shorter pause stays out, leaving the sound at most 40 ms early with looks 10 ms apart
// (people notice from about 45 ms); a piece later than this makes the rest late by its delay, no
// more. What a held-up thread reads of a source that was behind already may have come before the
// stall or after a pause: its next sound, read on time, tells, and a pause then goes before it.
constexpr auto kPause = std::chrono::milliseconds(30);
// Until the clock starts, sound is kept: the encoder may take long to start, and all that came
// after the first frame belongs in the file. Bounded, for an encoder that never starts: the start
// can use only the last minute, so a source keeps no sound from before it, and one that ended
// before it keeps nothing and is let go.
constexpr auto kBeforeStart = std::chrono::minutes(1);

void hold_until_start(std::list<SoundInput>& inputs, Clock::time_point now) {
  for (auto& in : inputs) {
    in.fresh = 0;  // placed by its time once the clock starts
    if (!in.arrived) continue;
    const auto usable = static_cast<std::size_t>(2 * sound_frames(*in.arrived - (now - kBeforeStart)));
    if (in.queue.size() > usable)
      in.queue.erase(in.queue.begin(), in.queue.end() - static_cast<std::ptrdiff_t>(usable));
  }
}

}  // namespace

void Mixer::tick(std::list<SoundInput>& inputs, Clock::time_point now, bool last) {
  const auto start = clock_start();
  note_switch(start, now);
  if (!start) {
    hold_until_start(inputs, now);
    return;
  }
  place(inputs, *start);
  const std::uint64_t target = owed(inputs, *start, now, last);
  if (target <= emitted_) return;
  mix(inputs, target);
  hand_over();
  emitted_ = target;
}

std::optional<Clock::time_point> Mixer::clock_start() {
  const std::lock_guard lock(shared_->start_mutex);
  return shared_->start;
}

// The switch counts from when it was thrown, not from when the sound of that moment is mixed (a
// lag later): switched on, it gives current sound, with no backlog of the muted time.
void Mixer::note_switch(std::optional<Clock::time_point> start, Clock::time_point now) {
  const bool on = flags_->mic_on;
  if (!start) {
    mic_on_ = on;  // nothing is mixed yet
    return;
  }
  if (on == (switches_.empty() ? mic_on_ : switches_.back().on)) return;
  const Clock::rep thrown = flags_->mic_thrown;
  const Clock::time_point at = thrown != 0 ? std::min(now, Clock::time_point(Clock::duration(thrown))) : now;
  switches_.push_back({std::max(sound_frames(at - *start), emitted_), on});
}

// A source's first sound, and its sound after it ran dry, goes at its time, or right after what
// was handed over when that has passed. From there its sound follows on: a source that is late or
// delivers in bursts loses nothing, and only a real pause puts it at its time again, with silence.
// A pause seen in what one look brought is judged again at the next, with what came then: a piece
// may come in parts, its first part looking late by all that is still to come.
void Mixer::place(std::list<SoundInput>& inputs, Clock::time_point start) const {
  const std::uint64_t gap = sound_frames(kPause);
  for (auto& in : inputs) {
    const std::size_t fresh = std::exchange(in.fresh, 0);
    if (!in.arrived || in.queue.empty()) continue;
    if (!in.placed) {
      place_audio_buffer(in.queue, sound_frames(*in.arrived - start), emitted_);
      in.placed = true;
      in.doubted = 0;
      in.doubt = Pause::none;
      continue;
    }
    if (fresh == 0 && in.doubt == Pause::none) continue;
    in.doubted += fresh;
    const std::uint64_t ends = emitted_ + in.queue.size() / 2;
    const std::uint64_t read = sound_frames(*in.arrived - start);
    const Pause now = judge_pause(ends, ends - std::min(in.doubted, in.queue.size()) / 2,
                                  sound_frames(in.came_after - start), read, gap);
    if (now == Pause::unsure || (now == Pause::seen && in.doubt != Pause::seen)) {
      in.doubt = now;
      continue;
    }
    if (now == Pause::seen) fill_audio_pause(in.queue, in.doubted, read, emitted_);
    in.doubted = 0;
    in.doubt = Pause::none;
  }
}

// The frame up to which sound is owed: the lag behind the clock, or at the stop all that the
// sources still hold, a late source's too.
std::uint64_t Mixer::owed(const std::list<SoundInput>& inputs, Clock::time_point start, Clock::time_point now,
                          bool last) const {
  if (!last) return sound_frames(now - kLag - start);
  std::uint64_t target = sound_frames(now - start);
  for (const auto& in : inputs) target = std::max<std::uint64_t>(target, emitted_ + in.queue.size() / 2);
  return target;
}

// Mixes the frames from emitted_ up to `target` into out_, the microphone as the switch stood at
// each of them.
void Mixer::mix(std::list<SoundInput>& inputs, std::uint64_t target) {
  computer_.clear();
  SampleQueue* mic = nullptr;
  for (auto& in : inputs) {
    trim_audio_buffer(in.queue, target - emitted_);
    if (in.is_mic()) {
      mic = &in.queue;
    } else {
      computer_.push_back(&in.queue);
    }
  }
  out_.clear();
  for (std::uint64_t at = emitted_; at < target;) {
    if (!switches_.empty() && switches_.front().at <= at) {
      mic_on_ = switches_.front().on;
      switches_.pop_front();
      continue;
    }
    const std::uint64_t until = switches_.empty() ? target : std::min(switches_.front().at, target);
    if (out_.empty()) {
      mix_tick(computer_, mic, mic_on_, until - at, out_);
    } else {
      mix_tick(computer_, mic, mic_on_, until - at, piece_);
      out_.insert(out_.end(), piece_.begin(), piece_.end());
    }
    at = until;
  }
  for (auto& in : inputs) {
    if (in.queue.empty()) in.placed = false;
  }
}

void Mixer::hand_over() {
  const std::lock_guard lock(shared_->encoder_mutex);
  if (shared_->encoder) (void)shared_->encoder->audio_input(out_);
}

}  // namespace vesk::recorder
