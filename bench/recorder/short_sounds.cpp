#include "short_sounds.hpp"

#include <cstdio>
#include <vector>

#include "cpu_figures.hpp"
#include "helpers.hpp"
#include "recorder/commands.hpp"

namespace bench {

namespace rec = vesk::recorder;

void print_short_sounds(const std::string& screen) {
  const auto home = rectest::scratch("bench-short");
  setenv("HOME", home.c_str(), 1);
  const std::vector<rectest::ShortSound> tones = {{500, 200},  {700, 200},  {900, 200},
                                                  {1100, 200}, {1300, 200}, {1500, 200}};
  const rectest::SmallQuantum desktop;
  if (!desktop.ready()) std::fprintf(stderr, "the speakers never came down to a small quantum\n");
  std::printf(
      "\nshort sounds: six 200 ms tones, each by a new player (paplay --latency-msec=20), the "
      "speakers at a 10 ms quantum; load average %s\n",
      load_average().c_str());
  std::printf("%-10s %8s %8s   %s\n", "recording", "tones", "kept", "length of each in the file");
  for (int run = 1; run <= 3; ++run) {
    rec::RecState state;
    if (!rec::rec_start(state, {screen, 30, true, false})) continue;
    const bool played = rectest::record_for(state, 1) && rectest::play_one_by_one(tones);
    const int secs = rec::rec_status(state).value("secs", 0);
    (void)rectest::record_for(state, secs + 1);  // the last tone's end is mixed a lag later
    auto done = rec::rec_stop(state);
    if (!played || !done) continue;
    const auto sound = rectest::decode_audio((*done)["path"].get<std::string>());
    int heard = 0, found = 0, played_ms = 0;
    std::string lengths;
    for (const auto& t : tones) {
      const int ms = rectest::heard_ms(sound, t.hz);
      heard += std::min(ms, t.ms);
      played_ms += t.ms;
      found += ms > 0 ? 1 : 0;
      lengths += " " + std::to_string(ms);
    }
    std::printf("%-10d %5d/%zu %7.1f%%  %s ms\n", run, found, tones.size(), 100.0 * heard / played_ms,
                lengths.c_str());
    std::fflush(stdout);
  }
  rectest::fs::remove_all(home);
}

}  // namespace bench
