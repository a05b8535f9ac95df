// The mixer on a clock of the test's own: sources that deliver in pieces, late or after a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recorder/linux/mixer.hpp"

using namespace vesk::recorder;

namespace {

// The frame of sound numbered k, told by its two channels; never silence, so that silence in the
// mix is a gap.
std::pair<std::int16_t, std::int16_t> frame(std::uint64_t k) {
  return {static_cast<std::int16_t>(k % 30'000 + 1), static_cast<std::int16_t>(k / 30'000 + 1)};
}
// The number of a frame of the mix, or -1 for silence.
std::int64_t number(std::int16_t left, std::int16_t right) {
  if (left == 0) return -1;
  return static_cast<std::int64_t>(right - 1) * 30'000 + (left - 1);
}

// Keeps the numbers of the frames it is given.
class SoundLog : public VideoEncoder {
 public:
  explicit SoundLog(std::vector<std::int64_t>& frames) : frames_(frames) {}
  vesk::Result<void> send_frame(const Frame& /*frame*/) override { return {}; }
  vesk::Result<void> audio_input(std::span<const std::uint8_t> bytes) override {
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
      frames_.push_back(number(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)),
                               static_cast<std::int16_t>(bytes[i + 2] | (bytes[i + 3] << 8))));
    }
    return {};
  }
  vesk::Result<void> finish() override { return {}; }

 private:
  std::vector<std::int64_t>& frames_;
};

// A mixer whose clock started at 0 ms, its encoder already made.
struct Rig {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<AudioFlags> flags = std::make_shared<AudioFlags>();
  Mixer mixer{shared, flags};
  std::list<SoundInput> inputs;
  std::vector<std::int64_t> mix;  // the number of each frame handed over, -1 for silence
  const Clock::time_point t0{std::chrono::seconds(1000)};

  Rig() {
    shared->encoder = std::make_unique<SoundLog>(mix);
    shared->start = t0;
  }
  Clock::time_point at(int ms) const { return t0 + std::chrono::milliseconds(ms); }
  SoundInput& mic() {
    SoundInput& in = inputs.emplace_back();
    in.state = SourceState::opening;
    return in;
  }
  // Frames [from, from + count) of the source's sound are read at `when`, having come since the
  // sources were read before, a tick earlier unless told.
  static void deliver(SoundInput& in, std::uint64_t from, std::uint64_t count, Clock::time_point when,
                      std::optional<Clock::time_point> after = std::nullopt) {
    for (std::uint64_t k = from; k < from + count; ++k) {
      in.queue.push_back(frame(k).first);
      in.queue.push_back(frame(k).second);
    }
    in.came(when, after.value_or(when - std::chrono::milliseconds(10)), 2 * count);
  }
  // Ticks every 10 ms up to `end_ms`, then stops; `pump(ms)` delivers what came by then. A sound
  // thread held up from `held.first` to `held.second` ms neither reads nor mixes meanwhile.
  template <typename Pump>
  void run(int end_ms, Pump pump, std::pair<int, int> held = {-1, -1}) {
    for (int ms = 0; ms <= end_ms; ms += 10) {
      if (ms > held.first && ms < held.second) continue;
      pump(ms);
      mixer.tick(inputs, at(ms), ms == end_ms);
    }
  }
  // Where the first sound is in the mix from frame `from` on, or -1.
  std::ptrdiff_t sound_from(std::size_t from = 0) const {
    const auto it = std::find_if(mix.begin() + static_cast<std::ptrdiff_t>(std::min(from, mix.size())),
                                 mix.end(), [](std::int64_t k) { return k >= 0; });
    return it == mix.end() ? -1 : it - mix.begin();
  }
};

}  // namespace

TEST(Mixer, AMicrophoneThatDeliversInPiecesLosesNothing) {
  // Each piece comes once its sound has happened, up to 20 ms later than that. The one that ends at
  // 2 s comes 5 ms later, as a busy machine may then hold the sound thread up for 200 ms: it reads
  // that piece late, though the piece was on time. Or that piece comes in two parts a look apart,
  // its first 10 ms, then the rest. Or the source pauses for 50 ms at 1.2 s and the thread is held
  // up from the end of that pause to 1.4 s: all that it reads then came after the pause.
  struct Variant {
    const char* name;
    std::pair<int, int> held;  // from, to (ms)
    bool in_parts;
    int pause_ms;  // from 1.2 s
  };
  const Variant variants[] = {{"", {-1, -1}, false, 0},
                              {", held up", {2000, 2200}, false, 0},
                              {", in parts", {-1, -1}, true, 0},
                              {", paused, then held up", {1250, 1400}, false, 50}};
  constexpr int kPauseAt = 1200;
  for (const auto& v : variants) {
    for (const int piece_ms : {10, 100, 200, 250}) {
      const std::string name = std::to_string(piece_ms) + " ms pieces" + v.name;
      struct Delivery {
        int due;
        std::uint64_t frames;
      };
      // The sound is in spans, each delivered in pieces timed from its start.
      std::vector<std::pair<int, int>> spans = {{0, 5800}};
      if (v.pause_ms > 0) spans = {{0, kPauseAt}, {kPauseAt + v.pause_ms, 5800}};
      std::vector<Delivery> deliveries;
      int k = 0;
      for (const auto& [from, to] : spans) {
        for (int begin = from; begin < to; begin += piece_ms, ++k) {
          const int end = std::min(begin + piece_ms, to);
          const auto frames = static_cast<std::uint64_t>(48 * (end - begin));
          if (end != 2000) {
            deliveries.push_back({end + k * 7919 % 21, frames});
          } else if (v.in_parts && frames > 480) {
            deliveries.push_back({end + 5, 480});
            deliveries.push_back({end + 15, frames - 480});
          } else {
            deliveries.push_back({end + 5, frames});
          }
        }
      }
      Rig rig;
      SoundInput& in = rig.mic();
      std::uint64_t sent = 0;
      std::size_t next = 0;
      int looked = 0;
      rig.run(
          6000,
          [&](int ms) {
            for (; next < deliveries.size() && deliveries[next].due <= ms; ++next) {
              Rig::deliver(in, sent, deliveries[next].frames, rig.at(ms), rig.at(looked));
              sent += deliveries[next].frames;
            }
            looked = ms;
          },
          v.held);
      // Every frame delivered is in the mix, once and in order.
      const auto first = rig.sound_from();
      ASSERT_GE(first, 0) << name;
      std::uint64_t kept = 0;
      std::size_t gaps = 0;
      std::int64_t last = -1;
      bool ordered = true;
      for (auto i = static_cast<std::size_t>(first); i < rig.mix.size() && kept < sent; ++i) {
        if (rig.mix[i] < 0) {
          ++gaps;
          continue;
        }
        ordered = ordered && rig.mix[i] > last;
        last = rig.mix[i];
        ++kept;
      }
      EXPECT_EQ(kept, sent) << name << ": " << 100.0 * static_cast<double>(kept) / sent
                            << "% of the sound reached the encoder";
      EXPECT_TRUE(ordered) << name;
      if (v.pause_ms == 0) {
        // Pieces up to 20 ms late are jitter, and a late look or a piece in parts no pause: no
        // silence goes in between.
        EXPECT_EQ(gaps, 0U) << name;
        continue;
      }
      // The sound after the pause is at its time, up to its lateness (a piece's 20 ms and a look),
      // never earlier; the only silence is before it.
      const auto resumed = std::find(rig.mix.begin(), rig.mix.end(), std::int64_t{48 * kPauseAt});
      ASSERT_NE(resumed, rig.mix.end()) << name;
      const std::ptrdiff_t landed = resumed - rig.mix.begin();
      const std::ptrdiff_t due = 48 * (kPauseAt + v.pause_ms);
      EXPECT_GE(landed, due) << name << ": the sound after the pause is " << (due - landed) / 48
                             << " ms early";
      EXPECT_LE(landed, due + 48 * 30)
          << name << ": the sound after the pause is " << (landed - due) / 48 << " ms late";
      EXPECT_EQ(static_cast<std::ptrdiff_t>(gaps), landed - 48 * kPauseAt) << name << ": silence elsewhere";
    }
  }
}

TEST(Mixer, AStreamThatStartsLateOrResumesAfterAPauseLandsAtItsTime) {
  // A stream that sounds in spans, delivering each in pieces timed from the span's start, as a
  // program that stops and starts its stream does; each piece comes as soon as its sound happened.
  struct Span {
    int from_ms, to_ms, piece_ms;
  };
  struct Case {
    const char* name;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"a late start and a pause of 1.2 s", {{1000, 2000, 10}, {3200, 4000, 10}}},
      {"a pause of 60 ms", {{1000, 2000, 10}, {2060, 3000, 10}}},
      {"a pause of 100 ms", {{1000, 2000, 10}, {2100, 3000, 10}}},
      {"a pause of 200 ms", {{1000, 2000, 10}, {2200, 3000, 10}}},
      {"a pause of 100 ms in 250 ms pieces", {{0, 2000, 250}, {2100, 3100, 250}}},
      {"a pause of 200 ms after 250 ms pieces, resumed in 10 ms pieces", {{0, 2000, 250}, {2200, 3000, 10}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    SoundInput& in = rig.mic();
    std::uint64_t sent = 0;
    std::vector<std::uint64_t> first_frame;  // the number of each span's first frame
    std::size_t span = 0;
    int piece_end = 0;
    rig.run(c.spans.back().to_ms + 500, [&](int ms) {
      while (span < c.spans.size()) {
        const Span& s = c.spans[span];
        if (piece_end == 0) {
          first_frame.push_back(sent);
          piece_end = s.from_ms + s.piece_ms;
        }
        if (piece_end > ms) break;
        const auto frames = static_cast<std::uint64_t>(48 * s.piece_ms);
        Rig::deliver(in, sent, frames, rig.at(piece_end));
        sent += frames;
        piece_end += s.piece_ms;
        if (piece_end > s.to_ms) {
          ++span;
          piece_end = 0;
        }
      }
    });
    ASSERT_EQ(first_frame.size(), c.spans.size()) << c.name;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const auto at = std::find(rig.mix.begin(), rig.mix.end(), static_cast<std::int64_t>(first_frame[i]));
      ASSERT_NE(at, rig.mix.end()) << c.name << ": span " << i << " is missing";
      const auto landed = at - rig.mix.begin();
      const std::ptrdiff_t due = 48 * c.spans[i].from_ms;
      EXPECT_NEAR(landed, due, 48 * 50) << c.name << ": span " << i << " landed at " << landed / 48 << " ms";
      EXPECT_GE(landed, due) << c.name << ": span " << i << " placed before its time";
    }
  }
}

TEST(Mixer, TheMicrophoneSwitchTakesEffectAtTheTimeItIsThrown) {
  // A microphone that delivers steadily in 10 ms pieces, switched off at 1 s and on again at 2 s; the
  // sound thread sees each switch at its next tick, or only later when it was held up meanwhile.
  for (const int seen_after : {0, 150}) {
    Rig rig;
    SoundInput& in = rig.mic();
    std::uint64_t sent = 0;
    rig.run(3000, [&](int ms) {
      if (ms > 0) {
        Rig::deliver(in, sent, 480, rig.at(ms));
        sent += 480;
      }
      if (ms == 1000 + seen_after) rig.flags->throw_mic(false, rig.at(1000));
      if (ms == 2000 + seen_after) rig.flags->throw_mic(true, rig.at(2000));
    });
    ASSERT_GE(rig.mix.size(), 48U * 3000);
    // Its sound in each span, judged a tick away from the switch's times.
    auto heard = [&](int from_ms, int to_ms) {
      const auto begin = rig.mix.begin() + 48 * (from_ms + 10);
      const auto end = rig.mix.begin() + 48 * (to_ms - 10);
      return std::count_if(begin, end, [](std::int64_t k) { return k >= 0; }) / 48.0;
    };
    EXPECT_EQ(heard(0, 1000), 980) << "ms of the microphone before it was switched off, seen " << seen_after;
    EXPECT_EQ(heard(1000, 2000), 0) << "ms of the microphone while it was off, seen " << seen_after;
    EXPECT_EQ(heard(2000, 3000), 980) << "ms of the microphone once it was on again, seen " << seen_after;
  }
}

TEST(Mixer, BeforeTheClockStartsASourceKeepsOnlyTheLastMinute) {
  // The encoder has not started: a program's stream that played 2 s and ended, and one that plays on,
  // each delivering a second at a time.
  Rig rig;
  rig.shared->start.reset();
  SoundInput& ended = rig.inputs.emplace_back();
  ended.sink_input = 1;
  SoundInput& playing = rig.inputs.emplace_back();
  playing.sink_input = 2;
  std::uint64_t sent = 0;
  for (int s = 1; s <= 62; ++s) {
    if (s <= 2) Rig::deliver(ended, 0, 48'000, rig.at(1000 * s));
    if (s == 2) ended.state = SourceState::ended;
    Rig::deliver(playing, sent, 48'000, rig.at(1000 * s));
    sent += 48'000;
    rig.mixer.tick(rig.inputs, rig.at(1000 * s), false);
    if (s == 61) {
      EXPECT_EQ(ended.queue.size(), 2U * 48'000) << "the second of it within the last minute, and only that";
    }
  }
  EXPECT_TRUE(ended.queue.empty()) << "sound older than a minute is kept for a start that cannot use it";
  EXPECT_EQ(playing.queue.size(), 2U * 60 * 48'000) << "the last minute of a stream that plays on";
  EXPECT_EQ(playing.queue.back(), frame(sent - 1).second);
}
