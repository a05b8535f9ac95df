/*
 * Holds the recorder's self-contained rules: naming and creating the output file, picking frame
 * rate, bitrate and thumbnail size, reading source ids, pacing captured frames, and aligning,
 * padding and mixing 48 kHz stereo sound into little-endian bytes. FrameSchedule builds on
 * frame_place and takes its minimum gap from Pacer, so both pacing paths keep the same
 * seven-eighths rule. The sound helpers all work on SampleQueue, counting two samples per frame,
 * and expect frame numbers on one shared recording clock. The text helpers share a strict UTF-8
 * decoder, and quoted runs valid_utf8 first so its decoder never meets a bad sequence.
 */
#include "recorder/rules.hpp"

#include "files/folders.hpp"
#include "shell/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vesk::recorder {

namespace fs = std::filesystem;
using shell::os_error;

std::string file_name_for(const std::tm& t) {
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the fixed-width fields make
  // names sort by time.
  std::snprintf(buf, sizeof buf, "vesk chat %04d-%02d-%02d %02d-%02d-%02d.mp4", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string numbered_name(const std::string& name, int n) {
  // Only the last dot splits stem from extension, so "a.mp4" with 2 gives "a (2).mp4", "x.tar.gz"
  // gives "x.tar (2).gz", and a name without a dot gets the suffix at its end.
  const auto dot = name.rfind('.');
  const auto stem = dot == std::string::npos ? name : name.substr(0, dot);
  const auto ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return stem + " (" + std::to_string(n) + ")" + ext;
}

Result<std::string> reserve_file(const fs::path& folder, const std::string& name) {
  // The plain name is tried first, then " (2)" up to " (999)"; once all are taken the caller gets
  // EEXIST.
  for (int n = 1; n < 1000; ++n) {
    const auto candidate = n == 1 ? name : numbered_name(name, n);
    const auto path = folder / candidate;
    // O_EXCL makes the check and the creation one step, so two recordings starting at once cannot
    // both claim a name; the empty file stays as the reservation.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Any failure other than the name being taken (a missing folder, no permission) ends the
    // search at once instead of trying other numbers.
    if (errno != EEXIST) return err(os_error(errno));
  }
  return err(os_error(EEXIST));
}

Result<fs::path> video_folder() {
  return files::app_folder(files::UserDir::videos);
}

std::uint32_t clamp_fps(std::uint32_t fps) {
  // A rate of 0 becomes 5 and 120 becomes 60.
  return std::clamp<std::uint32_t>(fps, 5, 60);
}

std::uint32_t video_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  // One tenth of a bit per pixel per frame, computed in 64 bits: 1920x1080 at 30 fps gives
  // 6,220,800, while 1280x720 at 30 gives 2,764,800 and is raised to the 3,000,000 floor.
  const std::uint64_t raw = std::uint64_t{width} * height * fps / 10;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(raw, 3'000'000, 20'000'000));
}

Size thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t tw = std::min<std::uint32_t>(width, 320);
  // For 1920x1080 the width becomes 320 and the height 1080*320/1920 = 180; a tall 100x5000 source
  // keeps width 100 but its height is capped at 400, so the aspect is lost there.
  std::uint64_t th = std::uint64_t{height} * tw / width;
  th = std::clamp<std::uint64_t>(th, 1, 400);
  return {static_cast<int>(tw), static_cast<int>(th)};
}

std::optional<SourceRef> parse_source_text(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto prefix = id.substr(0, colon);
  // Only the first colon splits, so "window:1:2" fails on the second colon as a non-digit; one
  // leading '+' is allowed, but "screen:" and "screen:+" are rejected.
  auto digits = id.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // value*10+d fits in 64 bits exactly when value is at most (UINT64_MAX-d)/10, so a number too
    // large for a handle is rejected instead of wrapping.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (prefix == "screen") return SourceRef{SourceKind::screen, value};
  if (prefix == "window") return SourceRef{SourceKind::window, value};
  return std::nullopt;
}

namespace {

// The code point of the valid UTF-8 sequence at `at`, which is moved past it; none for an invalid
// sequence (cut short, overlong, a surrogate or past U+10FFFF), and `at` stays.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& at) {
  const auto c = static_cast<unsigned char>(s[at]);
  // The lead byte sets the sequence length; a continuation byte (10xxxxxx) or a byte from 0xF8 up
  // as lead gives 0 and fails.
  const std::size_t len = c < 0x80             ? 1
                          : (c & 0xe0) == 0xc0 ? 2
                          : (c & 0xf0) == 0xe0 ? 3
                          : (c & 0xf8) == 0xf0 ? 4
                                               : 0;
  if (len == 0 || at + len > s.size()) return std::nullopt;
  // The lead byte's payload bits are kept and each continuation adds six more: C3 A9 gives 0x03,
  // then (0x03<<6)|0x29 = 0xE9.
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
      (cp >= 0xd800 && cp <= 0xdfff)) {
    return std::nullopt;
  }
  at += len;
  return cp;
}

}  // namespace

bool blank_text(std::string_view text) {
  // The code points of Unicode's White_Space property.
  auto white = [](std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
  };
  std::size_t i = 0;
  // Any byte that does not decode makes the text not blank, and an empty text never enters the
  // loop, so it counts as blank.
  while (i < text.size()) {
    const auto cp = next_code_point(text, i);
    if (!cp || !white(*cp)) return false;
  }
  return true;
}

std::string strip_exe(std::string name) {
  // Each suffix is stripped repeatedly but lower case before upper, so "a.exe.exe" becomes "a"
  // while "a.exe.EXE" becomes "a.exe".
  for (const char* suffix : {".exe", ".EXE"}) {
    while (name.size() >= 4 && name.compare(name.size() - 4, 4, suffix) == 0) name.resize(name.size() - 4);
  }
  return name;
}

std::chrono::steady_clock::time_point frame_place(std::chrono::steady_clock::time_point due,
                                                  std::chrono::steady_clock::time_point now,
                                                  std::chrono::nanoseconds interval) {
  // With a 33 ms interval and due at 100 ms: a frame at 120 ms keeps place 100; a frame at 150 ms
  // is a whole interval late and gets 100 + (50/33)*33 = 133, giving up place 100.
  if (now - due < interval) return due;
  return due + (now - due) / interval * interval;
}

// A rate of 0 is read as 1 fps. Pacer's gap is in 100-ns ticks, so times 100 gives nanoseconds: at
// 30 fps 291,667 ticks become about 29.17 ms against an interval of 33.33 ms.
FrameSchedule::FrameSchedule(std::chrono::steady_clock::time_point start, std::uint32_t fps)
    : interval_(1'000'000'000LL / (fps == 0 ? 1 : fps)),
      least_gap_(Pacer(fps).least_gap() * 100),
      due_(start) {}

std::chrono::steady_clock::time_point FrameSchedule::next() const {
  // After a frame read late, the next waits until the pacing will take it, at its place or soon after.
  if (last_ && *last_ + least_gap_ > due_) return *last_ + least_gap_;
  return due_;
}

void FrameSchedule::read(std::chrono::steady_clock::time_point now) {
  // The next place always follows the read frame's own place, not the read time, so a slightly
  // late frame does not shift the schedule.
  due_ = frame_place(due_, now, interval_) + interval_;
  last_ = now;
}

bool Pacer::accept(std::int64_t t) {
  // A frame too soon after the last kept one is dropped without moving `last`, so the gap is
  // always measured from a kept frame; an equal timestamp is dropped too.
  if (last && t - *last < least_gap()) return false;
  last = t;
  return true;
}

void trim_audio_buffer(SampleQueue& queue, std::uint64_t frames) {
  // With 480 frames owed the queue keeps 2*480 + 48,000 = 48,960 samples, dropping the oldest.
  const std::uint64_t keep = 2 * frames + 48'000;
  if (queue.size() > keep)
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - keep));
}

std::uint64_t sound_frames(std::chrono::nanoseconds span) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  // Microseconds keep the product in range; 10 ms gives 10,000 * 48,000 / 1,000,000 = 480 frames,
  // and partial frames are cut off.
  return us > 0 ? static_cast<std::uint64_t>(us) * 48'000 / 1'000'000 : 0;
}

void place_audio_buffer(SampleQueue& queue, std::uint64_t end, std::uint64_t next) {
  std::uint64_t frames = queue.size() / 2;
  // More queued frames than `end` means part of the sound lies before frame 0 of the clock; that
  // oldest part is removed two samples per frame.
  if (frames > end) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(2 * (frames - end)));
    frames = end;
  }
  const std::uint64_t begin = end - frames;
  // 480 queued frames ending at 1000 with next at 400 begin at 520, so 120 frames (240 zero
  // samples) go in front; when begin is at or before next nothing is added and the sound plays
  // late.
  if (begin > next) queue.insert(queue.begin(), 2 * (begin - next), 0);
}

Pause judge_pause(std::uint64_t ends, std::uint64_t ends_before, std::uint64_t after, std::uint64_t read,
                  std::uint64_t gap) {
  // With gap 100 and ends at 1000: after at 1200 is seen as a pause; after at 1050 but read at
  // 1300 is unsure only if the sound before already ended more than 100 frames before 1050.
  if (after > ends + gap) return Pause::seen;
  if (read > ends + gap && read > after + gap && after > ends_before + gap) return Pause::unsure;
  return Pause::none;
}

void fill_audio_pause(SampleQueue& queue, std::size_t fresh, std::uint64_t end, std::uint64_t next) {
  // `following` is the frame at which the queued sound would end if handed over from `next`
  // without any gap.
  const std::uint64_t following = next + queue.size() / 2;
  if (end <= following) return;
  // Silence goes before the fresh samples only, keeping older queued sound in place; a `fresh`
  // larger than the queue puts it at the very front.
  const auto at = queue.end() - static_cast<std::ptrdiff_t>(std::min(fresh, queue.size()));
  // With next 100 and 200 queued samples (100 frames), following is 200; an end of 260 inserts 60
  // frames, 120 zero samples.
  queue.insert(at, 2 * (end - following), 0);
}

std::int16_t mix_sample(std::int32_t a, std::int32_t b) {
  // The sum is made in 32 bits and saturated, so 30,000 + 10,000 gives 32,767 instead of wrapping.
  return static_cast<std::int16_t>(std::clamp(a + b, -32768, 32767));
}

void mix_tick(std::span<SampleQueue*> computer, SampleQueue* mic, bool mic_on, std::uint64_t frames,
              std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(frames * 4);
  // `frames` counts stereo frames, so twice as many samples are built, four bytes per frame.
  for (std::uint64_t i = 0; i < frames * 2; ++i) {
    std::int32_t s = 0;
    for (SampleQueue* q : computer) {
      if (!q->empty()) {
        // Each source is added with saturation in turn, so the result can depend on the order of
        // sources when a partial sum is clipped.
        s = mix_sample(s, q->front());
        q->pop_front();
      }
    }
    if (mic != nullptr && !mic->empty()) {
      const std::int16_t m = mic->front();
      // The microphone sample is taken even when muted, so its queue stays in step and unmuting
      // does not play stale sound.
      mic->pop_front();
      if (mic_on) s = mix_sample(s, m);
    }
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Whole three-byte groups give four characters from 6-bit pieces; one or two trailing bytes are
  // handled after the loop.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    // One trailing byte fills two characters and two pad signs, e.g. a single zero byte gives
    // "AA==".
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    // Two trailing bytes fill three characters and one pad sign.
    out += '=';
  }
  return out;
}

}  // namespace vesk::recorder

namespace vesk::recorder {

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t from = i;
    if (next_code_point(s, i)) {
      out.append(s.substr(from, i - from));
    } else {
      // Each undecodable byte is replaced on its own and skipped, so a cut-short two-byte prefix
      // of a three-byte sequence becomes two replacements.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace vesk::recorder

namespace vesk::recorder {

namespace {

// Characters shown as \u{...}: controls, format characters, separators other than the blank, and
// combining marks (which would otherwise join the character before them).
bool shown_escaped(std::uint32_t c) {
  struct Range {
    std::uint32_t from, to;
  };
  static constexpr Range ranges[] = {
      {0x0000, 0x001f}, {0x007f, 0x00a0}, {0x00ad, 0x00ad}, {0x0300, 0x036f},   {0x0483, 0x0489},
      {0x0591, 0x05bd}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x064b, 0x065f},   {0x06dd, 0x06dd},
      {0x070f, 0x070f}, {0x0900, 0x0903}, {0x093a, 0x094f}, {0x180e, 0x180e},   {0x1ab0, 0x1aff},
      {0x1dc0, 0x1dff}, {0x2000, 0x200f}, {0x2028, 0x202e}, {0x205f, 0x206f},   {0x20d0, 0x20ff},
      {0x3000, 0x3000}, {0xd800, 0xdfff}, {0xe000, 0xf8ff}, {0xfe00, 0xfe0f},   {0xfe20, 0xfe2f},
      {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0xe0000, 0xe0fff}, {0xf0000, 0x10ffff},
  };
  for (const auto& r : ranges) {
    if (c >= r.from && c <= r.to) return true;
  }
  return false;
}

}  // namespace

std::string quoted(std::string_view text) {
  // Repairing first means every code point below decodes, and invalid input shows as replacement
  // characters, not escapes.
  const std::string s = valid_utf8(text);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t from = i;
    const auto decoded = next_code_point(s, i);
    if (!decoded) {  // not so: `s` is valid UTF-8
      ++i;
      continue;
    }
    const std::uint32_t cp = *decoded;
    // These escapes come before the range check, so tab, CR, LF and NUL keep their short forms
    // though they fall in the escaped control range.
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          // Printable code points are copied as their original UTF-8 bytes.
          out.append(s.substr(from, i - from));
        }
    }
  }
  return out + "\"";
}

}  // namespace vesk::recorder
