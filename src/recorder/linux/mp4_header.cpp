/*
 * Finds and patches an MP4 movie box held in memory. find_moov locates a complete moov among the
 * top-level boxes at a file's start. add_fragment_duration inserts a mehd box into mvex, taking
 * its 20 bytes from the user-data or free box right after it, so the moov keeps its size.
 * write_durations then writes the track, media, movie and fragment lengths from each track's tick
 * count. Box parsing checks every size against its parent, and both patchers fail rather than
 * write outside the buffer.
 */
#include "recorder/linux/mp4_header.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace vesk::recorder {

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

std::uint64_t read_be(View b, std::size_t at, int width) {
  std::uint64_t v = 0;
  // Big-endian, so the first byte ends up most significant: bytes 00 00 01 10 read as 272.
  for (int i = 0; i < width; ++i) v = (v << 8U) | b[at + i];
  return v;
}

void write_be(Bytes& b, std::size_t at, int width, std::uint64_t v) {
  for (int i = width - 1; i >= 0; --i) {
    b[at + i] = static_cast<std::uint8_t>(v & 0xffU);
    v >>= 8U;
  }
}

struct Box {
  std::size_t at = 0;
  std::size_t size = 0;
  std::size_t body = 0;  // where its contents start
  std::string_view type;
};

// The boxes one after the other in [from, to); none when they do not fit it exactly.
std::optional<std::vector<Box>> boxes_in(View b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  while (from < to) {
    // Fewer than 8 bytes cannot hold a size and a type, so any leftover tail makes the whole range
    // invalid.
    if (to - from < 8) return std::nullopt;
    Box box{from, read_be(b, from, 4), from + 8,
            std::string_view(reinterpret_cast<const char*>(&b[from + 4]), 4)};
    if (box.size == 1) {  // a 64-bit size
      if (to - from < 16) return std::nullopt;
      box.size = read_be(b, from + 8, 8);
      box.body = from + 16;
    }
    // A size below its own header length, or one that reaches past `to`, rejects the range. A size
    // of 0 is rejected too, because it is below 8, so the loop always advances.
    if (box.size < box.body - from || box.size > to - from) return std::nullopt;
    out.push_back(box);
    from += box.size;
  }
  return out;
}

std::optional<std::vector<Box>> inside(View b, const Box& box) {
  return boxes_in(b, box.body, box.at + box.size);
}

std::optional<Box> first(const std::vector<Box>& boxes, std::string_view type) {
  const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& x) { return x.type == type; });
  if (it == boxes.end()) return std::nullopt;
  return *it;
}

std::optional<Box> moov_of(View b) {
  const auto top = boxes_in(b, 0, b.size());
  // The buffer must be exactly one top-level box, the moov itself.
  if (!top || top->size() != 1 || top->front().type != "moov") return std::nullopt;
  return top->front();
}

// A length field of a full box: its place and width by the box's version (`v0` and `v1` count from
// just after the version and flags).
struct Field {
  std::size_t at = 0;
  int width = 4;
};
std::optional<Field> field(View b, const Box& box, std::size_t v0, std::size_t v1) {
  if (box.at + box.size < box.body + 4) return std::nullopt;
  // Version 1 stores 64-bit times and lengths, which moves later fields. In mvhd, after the
  // version and flags, the duration is at 12 in version 0 (two 32-bit times, then the scale) and
  // at 20 in version 1.
  const bool wide = b[box.body] == 1;
  const Field f{box.body + 4 + (wide ? v1 : v0), wide ? 8 : 4};
  if (f.at + f.width > box.at + box.size) return std::nullopt;
  return f;
}

void write_length(Bytes& b, const Field& f, std::uint64_t v) {
  // A 4-byte field saturates at the 32-bit maximum instead of wrapping to a short length.
  if (f.width == 4 && v > std::numeric_limits<std::uint32_t>::max())
    v = std::numeric_limits<std::uint32_t>::max();
  write_be(b, f.at, f.width, v);
}

// A time scale field (always 32 bits) `v0` or `v1` bytes after a full box's version and flags.
std::optional<std::uint32_t> time_scale(View b, const Box& box, std::size_t v0, std::size_t v1) {
  const auto f = field(b, box, v0, v1);
  if (!f) return std::nullopt;
  const auto scale = static_cast<std::uint32_t>(read_be(b, f->at, 4));
  // A zero scale is treated as a malformed header, like a missing one.
  if (scale == 0) return std::nullopt;
  return scale;
}

// The length in 1 / `scale` s, rounded up so that it covers the last sample.
std::uint64_t in_scale(const TrackLength& t, std::uint32_t scale) {
  const auto ticks = static_cast<std::int64_t>(std::min<std::uint64_t>(t.ticks, INT64_MAX));
  // This computes ticks × num × scale / den, rounded up, with den 0 taken as 1. For example, 90001
  // ticks of 1/90000 s at scale 1000 give 1000.011, which becomes 1001.
  const std::int64_t v =
      av_rescale_rnd(ticks, std::int64_t{t.num} * scale, std::max<std::uint32_t>(t.den, 1), AV_ROUND_UP);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

constexpr std::size_t kMehd = 20;  // a version-1 fragment-duration box

}  // namespace

std::optional<BoxPlace> find_moov(View head) {
  for (std::size_t at = 0; head.size() - at >= 8;) {
    const std::size_t size = read_be(head, at, 4);
    if (size < 8 || size > head.size() - at) return std::nullopt;  // a 64-bit size, or not yet whole
    if (std::string_view(reinterpret_cast<const char*>(&head[at + 4]), 4) == "moov")
      return BoxPlace{at, size};
    at += size;
  }
  return std::nullopt;
}

bool add_fragment_duration(Bytes& moov) {
  const auto box = moov_of(moov);
  if (!box) return false;
  const auto kids = inside(moov, *box);
  if (!kids) return false;
  const auto mvex_at =
      std::find_if(kids->begin(), kids->end(), [](const Box& x) { return x.type == "mvex"; });
  // mvex needs a following box to take the new mehd's bytes from.
  if (mvex_at == kids->end() || mvex_at + 1 == kids->end()) return false;
  const Box mvex = *mvex_at;
  const auto in_mvex = inside(moov, mvex);
  if (!in_mvex) return false;
  // When a mehd is already present nothing changes, so repeated calls are harmless.
  if (first(*in_mvex, "mehd")) return true;
  const Box room = *(mvex_at + 1);
  if (room.type != "udta" && room.type != "free" && room.type != "skip") return false;
  // The rebuilt mvex header is 8 bytes, so mvex must not use a 64-bit size. The box after it must
  // also be able to give up the 20 bytes a mehd needs.
  if (mvex.body != mvex.at + 8 || room.size < kMehd) return false;
  const std::size_t left = room.size - kMehd;  // stays a free box
  // What remains must still form a box with a header. A 24-byte free box would leave 4 bytes,
  // which is too few, while 20 or 28 bytes work.
  if (left != 0 && left < 8) return false;

  Bytes region;
  region.reserve(mvex.size + room.size);
  region.resize(8 + kMehd);
  // mvex grows by 20 bytes and is written back over the old mvex and the box after it, so
  // everything that follows keeps its offset.
  write_be(region, 0, 4, mvex.size + kMehd);
  std::copy_n("mvex", 4, region.begin() + 4);
  write_be(region, 8, 4, kMehd);
  std::copy_n("mehd", 4, region.begin() + 12);
  region[16] = 1;  // version 1: a 64-bit length; flags and length 0
  region.insert(region.end(), moov.begin() + static_cast<std::ptrdiff_t>(mvex.body),
                moov.begin() + static_cast<std::ptrdiff_t>(mvex.at + mvex.size));
  if (left != 0) {
    const std::size_t free_at = region.size();
    region.resize(free_at + left, 0);
    write_be(region, free_at, 4, left);
    std::copy_n("free", 4, region.begin() + static_cast<std::ptrdiff_t>(free_at) + 4);
  }
  // region is exactly mvex.size + room.size bytes long, the span it overwrites.
  std::copy(region.begin(), region.end(), moov.begin() + static_cast<std::ptrdiff_t>(mvex.at));
  return true;
}

Result<void> write_durations(Bytes& moov, std::span<const TrackLength> tracks) {
  const auto bad = [](const char* what) { return err(std::string("MP4 header: ") + what); };
  const auto box = moov_of(moov);
  if (!box) return bad("no movie box");
  const auto kids = inside(moov, *box);
  if (!kids) return bad("a box does not fit");
  const auto mvhd = first(*kids, "mvhd");
  if (!mvhd) return bad("no movie header");
  const auto movie_scale = time_scale(moov, *mvhd, 8, 16);
  const auto movie_length = field(moov, *mvhd, 12, 20);
  if (!movie_scale || !movie_length) return bad("a short movie header");

  struct Place {
    Field track, media;
    std::uint32_t scale;
  };
  std::vector<Place> places;
  for (const Box& trak : *kids) {
    if (trak.type != "trak") continue;
    const auto in_trak = inside(moov, trak);
    if (!in_trak) return bad("a track does not fit");
    const auto tkhd = first(*in_trak, "tkhd");
    const auto mdia = first(*in_trak, "mdia");
    const auto in_mdia = mdia ? inside(moov, *mdia) : std::nullopt;
    const auto mdhd = in_mdia ? first(*in_mdia, "mdhd") : std::nullopt;
    if (!tkhd || !mdhd) return bad("a track without its headers");
    // tkhd's duration follows two times, the track id and a reserved word: at 16 in version 0 and
    // at 24 in version 1.
    const auto track = field(moov, *tkhd, 16, 24);
    const auto media = field(moov, *mdhd, 12, 20);
    const auto scale = time_scale(moov, *mdhd, 8, 16);
    if (!track || !media || !scale) return bad("a short track header");
    places.push_back({*track, *media, *scale});
  }
  // Tracks are paired with `tracks` by order, so the header must hold exactly one trak for each
  // track that was written.
  if (places.size() != tracks.size()) return bad("not the tracks that were written");

  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The movie length is the longest track's length in the movie scale, and it also becomes the
    // fragment duration.
    const std::uint64_t in_movie = in_scale(tracks[i], *movie_scale);
    longest = std::max(longest, in_movie);
    write_length(moov, places[i].track, in_movie);
    write_length(moov, places[i].media, in_scale(tracks[i], places[i].scale));
  }
  write_length(moov, *movie_length, longest);
  if (const auto mvex = first(*kids, "mvex")) {
    const auto in_mvex = inside(moov, *mvex);
    const auto mehd = in_mvex ? first(*in_mvex, "mehd") : std::nullopt;
    if (mehd) {
      // mehd holds only its length after the version and flags, so both offsets are 0.
      const auto length = field(moov, *mehd, 0, 0);
      if (!length) return bad("a short fragment-duration box");
      write_length(moov, *length, longest);
    }
  }
  return {};
}

}  // namespace vesk::recorder
