/*
 * Runs three recordings with computer sound while tones play on a schedule, and prints how much of
 * each tone each file kept. Each run records 1 s, starts the players 1000 ms apart, keeps
 * recording past the last tone, then decodes the sound. It measures each tone by its 10 ms windows
 * at the tone's own pitch; every pitch differs, so no tone is counted for another.
 */
#include "short_sounds.hpp"

#include <algorithm>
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
  const std::vector<rectest::ShortSound> tones = {{500, 200},  {700, 200},  {900, 200},  {1100, 200},
                                                  {1300, 200}, {1500, 200}, {1800, 2000}};
  std::printf(
      "\nshort sounds: six 200 ms tones a second apart from 1 s into the recording, then one of 2 s, each "
      "by a new player (paplay --latency-msec=20), the speakers idling at their default latency with no "
      "other reader; load average %s\n",
      load_average().c_str());
  std::printf("%-10s %6s %8s %9s   %s\n", "recording", "whole", "kept", "2 s tone",
              "each in the file: ms heard, and ms from its player's start to its first sound");
  for (int run = 1; run <= 3; ++run) {
    rec::RecState state;
    if (!rec::rec_start(state, {screen, 30, true, false})) continue;
    if (!rectest::record_for(state, 1)) continue;
    const auto playing = rectest::play_on_schedule(tones, 1000);
    const int secs = rec::rec_status(state).value("secs", 0);
    (void)rectest::record_for(state, secs + 1);  // the last tone's end is mixed a lag later
    // Falls back to the current time if the recording's clock start is not available, which shifts
    // every "from its player's start" figure.
    const auto clock = rectest::clock_start(state).value_or(rec::Clock::now());
    auto done = rec::rec_stop(state);
    // A run whose players did not all end, or whose stop failed, prints nothing.
    if (!playing.ended || !done) continue;
    const auto sound = rectest::decode_audio((*done)["path"].get<std::string>());
    int kept = 0, whole = 0, shorts = 0, short_ms = 0, long_ms = 0;
    std::string each;
    for (std::size_t i = 0; i < tones.size(); ++i) {
      const auto w = rectest::tone_windows(sound, tones[i].hz);
      // The offset is measured from the recording's clock, so each tone's start lag is the first
      // heard window's time minus its player's start.
      const double started = std::chrono::duration<double>(playing.started[i] - clock).count();
      each += " " + std::to_string(w.heard * 10) + "/" +
              std::to_string(std::lround(1000 * (w.first_s - started))) + (playing.held_up[i] ? "*" : "");
      // The 2 s tone is reported only by its length, not in the short totals.
      if (tones[i].ms >= 1000) {
        long_ms = w.heard * 10;
        continue;
      }
      ++shorts;
      // Capping at the tone's length stops spill-over from counting as extra sound.
      kept += std::min(w.heard * 10, tones[i].ms);
      short_ms += tones[i].ms;
      // A tone counts as whole at 3/4 of its length: for a 200 ms tone, that is 150 ms.
      whole += w.heard * 10 >= tones[i].ms * 3 / 4 ? 1 : 0;
    }
    std::printf("%-10d %4d/%d %7.1f%% %7.2f s  %s (* its player was held up)\n", run, whole, shorts,
                100.0 * kept / short_ms, long_ms / 1000.0, each.c_str());
    std::fflush(stdout);
  }
  rectest::fs::remove_all(home);
}

}  // namespace bench
