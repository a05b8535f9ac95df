// How much of the short sounds of other programs a recording keeps: tones played one after another,
// each by a new player process with a small latency, as notification sounds are.
#pragma once

#include <string>

namespace bench {

// Records the screen with computer sound three times while six 200 ms tones play, and prints the
// share of their sound that each file keeps.
void print_short_sounds(const std::string& screen);

}  // namespace bench
