// The header (moov box) of a fragmented MP4, edited in place without changing its size, so that
// nothing after it moves: room for the whole length in its movie-extends box while the file is
// written, and the lengths themselves once it is finished.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shell/result.hpp"

namespace vesk::recorder {

// Where the movie box stands among the boxes at the head of a file.
struct BoxPlace {
  std::size_t at = 0;
  std::size_t size = 0;
};
std::optional<BoxPlace> find_moov(std::span<const std::uint8_t> head);

// Puts a fragment-duration box (mehd, length 0 for now) into the movie-extends box, taking its room
// from the user-data or free box that follows it (the muxer's name of itself is dropped; what is
// left of that room stays as a free box). False when there is no such room; nothing is changed then.
bool add_fragment_duration(std::vector<std::uint8_t>& moov);

// A track's length in its own units: `ticks` of `num` / `den` seconds.
struct TrackLength {
  std::uint64_t ticks = 0;
  std::uint32_t num = 1;
  std::uint32_t den = 1;
};

// Writes the lengths, one for each track in the order of the header's tracks: each in its track
// header (in the movie's time scale) and its media header (in the media's), the longest in the
// movie header and in the fragment-duration box when there is one. A length too long for a 32-bit
// field is written there as all ones, which means unknown.
Result<void> write_durations(std::vector<std::uint8_t>& moov, std::span<const TrackLength> tracks);

}  // namespace vesk::recorder
