// How much of the short sounds of other programs a recording keeps: tones played one after another,
// each by a new player process with a small latency, as notification sounds are, on speakers that
// idle at their default latency.
#pragma once

#include <string>

namespace bench {

// Records the screen with computer sound three times while six 200 ms tones and then a 2 s one play,
// and prints how many short ones each file keeps whole (at least 150 ms), the share of their sound
// it keeps and the length of the long one.
void print_short_sounds(const std::string& screen);

}  // namespace bench
