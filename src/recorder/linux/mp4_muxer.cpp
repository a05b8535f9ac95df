#include "recorder/linux/mp4_muxer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

namespace {

std::string io_error() {
  return "I/O error: " + std::string(std::strerror(errno));
}

// `size` bytes of a file from `at`; none when it is shorter.
std::optional<std::vector<std::uint8_t>> read_at(std::fstream& file, std::size_t at, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  file.seekg(static_cast<std::streamoff>(at));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!file) return std::nullopt;
  return bytes;
}

Result<void> write_at(std::fstream& file, std::size_t at, const std::vector<std::uint8_t>& bytes) {
  file.seekp(static_cast<std::streamoff>(at));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) return err(io_error());
  return {};
}

}  // namespace

void Mp4Muxer::OutputFree::operator()(AVFormatContext* f) const {
  if (f->pb != nullptr) avio_closep(&f->pb);
  avformat_free_context(f);
}

Result<Mp4Muxer> Mp4Muxer::open(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (int e = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()); e < 0) {
    return err(ffmpeg_error(e));
  }
  return Mp4Muxer(OutputPtr(raw), path);
}

bool Mp4Muxer::global_headers() const {
  return (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

Result<int> Mp4Muxer::add_stream(AVRational time_base, AVRational frame_rate, const Describe& describe) {
  AVStream* s = avformat_new_stream(out_.get(), nullptr);
  if (s == nullptr) return err("FFmpeg error: out of memory");
  s->time_base = time_base;
  s->avg_frame_rate = frame_rate;
  if (auto r = describe(*s->codecpar); !r) return err(r.error());
  tracks_.push_back({time_base, std::nullopt, 0});
  return s->index;
}

Result<void> Mp4Muxer::start() {
  if (int e = avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE); e < 0) {
    return err("I/O error: " + av_text(e));
  }
  // The header holds no samples, so that it is complete at once; each fragment brings its own.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&opts, "frag_duration", "1000000", 0);
  out_->flush_packets = 1;  // a fragment goes to the file as soon as it is complete
  const int e = avformat_write_header(out_.get(), &opts);
  av_dict_free(&opts);
  if (e < 0) return err(ffmpeg_error(e));
  return make_room_for_length();
}

// The header is on disk before any fragment: its movie box gets a fragment-duration box, keeping its
// size, so that the length can be written into it at the end without moving anything.
Result<void> Mp4Muxer::make_room_for_length() {
  avio_flush(out_->pb);
  if (out_->pb->error < 0) return err("I/O error: " + av_text(out_->pb->error));
  const auto written = static_cast<std::size_t>(avio_tell(out_->pb));
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  const auto head = read_at(file, 0, written);
  if (!head) return err(io_error());
  moov_ = find_moov(*head);
  if (!moov_) return {};  // not as expected: the file says no length, as a fragmented one may
  std::vector<std::uint8_t> moov(head->begin() + static_cast<std::ptrdiff_t>(moov_->at),
                                 head->begin() + static_cast<std::ptrdiff_t>(moov_->at + moov_->size));
  if (!add_fragment_duration(moov)) return {};
  return write_at(file, moov_->at, moov);
}

Result<void> Mp4Muxer::write(int stream, AVPacket& packet) {
  Track& track = tracks_[static_cast<std::size_t>(stream)];
  packet.stream_index = stream;
  av_packet_rescale_ts(&packet, track.from, out_->streams[stream]->time_base);
  const std::int64_t at = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  if (at != AV_NOPTS_VALUE) {
    track.start = std::min(track.start.value_or(at), at);
    track.end = std::max(track.end, std::max(at, packet.pts) + packet.duration);
  }
  if (int e = av_interleaved_write_frame(out_.get(), &packet); e < 0) return err(ffmpeg_error(e));
  return {};
}

Result<void> Mp4Muxer::finish() {
  const int trailer = av_write_trailer(out_.get());
  const int closed = avio_closep(&out_->pb);
  if (trailer < 0) return err("I/O error: " + av_text(trailer));
  if (closed < 0) return err("I/O error: " + av_text(closed));
  return write_lengths();
}

// Each track's length from the file's start to the end of its last sample; the longest is the movie's.
// The muxer moves every stream later by as much as the earliest of them starts before 0 (the sound
// codec's first frame does), so that the file starts at 0.
Result<void> Mp4Muxer::write_lengths() {
  if (!moov_) return {};
  std::int64_t shift = 0;
  AVRational shift_base{1, 1};
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    const auto& start = tracks_[i].start;
    const AVRational base = out_->streams[i]->time_base;
    if (start && *start < 0 && av_compare_ts(-*start, base, shift, shift_base) > 0) {
      shift = -*start;
      shift_base = base;
    }
  }
  std::vector<TrackLength> lengths;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    const AVRational base = out_->streams[i]->time_base;
    const std::int64_t end = tracks_[i].start ? tracks_[i].end + av_rescale_q(shift, shift_base, base) : 0;
    lengths.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)),
                       static_cast<std::uint32_t>(base.num), static_cast<std::uint32_t>(base.den)});
  }
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  auto moov = read_at(file, moov_->at, moov_->size);
  if (!moov) return err(io_error());
  // A header not as expected keeps its length unknown; the file plays all the same.
  if (!write_durations(*moov, lengths)) return {};
  return write_at(file, moov_->at, *moov);
}

}  // namespace vesk::recorder
