#include "recorder/linux/mp4_muxer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

namespace {

constexpr int kIoBuffer = 32 * 1024;

std::string io_error(int code) {
  return "I/O error: " + std::string(std::strerror(code));
}

// `size` bytes of the file from `at`; none when it is shorter (someone cut it), an error text when
// the read failed.
Result<std::optional<std::vector<std::uint8_t>>> read_at(int fd, std::size_t at, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error(errno));
    if (n == 0) return std::optional<std::vector<std::uint8_t>>();
    done += static_cast<std::size_t>(n);
  }
  return std::optional(std::move(bytes));
}

Result<void> write_at(int fd, std::size_t at, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error(errno));
    if (n == 0) return err(io_error(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// What the muxer writes goes to the file's own descriptor.
int Mp4Muxer::write_out(void* opaque, std::uint8_t* buf, int size) {
  const int fd = static_cast<File*>(opaque)->get();
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(size)) {
    const ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR(EIO);
    done += static_cast<std::size_t>(n);
  }
  return size;
}

std::int64_t Mp4Muxer::seek_out(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<File*>(opaque)->get();
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat st {};
    if (::fstat(fd, &st) < 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

Mp4Muxer::File::~File() {
  (void)close();
}

bool Mp4Muxer::File::close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

void Mp4Muxer::IoFree::operator()(AVIOContext* io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

// The output's writer is the muxer's own, let go of apart.
void Mp4Muxer::OutputFree::operator()(AVFormatContext* f) const {
  f->pb = nullptr;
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
  file_ = std::make_unique<File>(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file_->get() < 0) return err(io_error(errno));
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return err("FFmpeg error: out of memory");
  io_.reset(avio_alloc_context(buffer, kIoBuffer, 1, file_.get(), nullptr, write_out, seek_out));
  if (!io_) {
    av_free(buffer);
    return err("FFmpeg error: out of memory");
  }
  out_->pb = io_.get();
  out_->flags |= AVFMT_FLAG_CUSTOM_IO;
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
  auto head = read_at(file_->get(), 0, written);
  if (!head) return err(head.error());
  if (!*head) return {};  // cut short already: the file says no length
  moov_ = find_moov(**head);
  if (!moov_) return {};  // not as expected: the file says no length, as a fragmented one may
  const auto& bytes = **head;
  std::vector<std::uint8_t> moov(bytes.begin() + static_cast<std::ptrdiff_t>(moov_->at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(moov_->at + moov_->size));
  if (!add_fragment_duration(moov)) return {};
  return write_at(file_->get(), moov_->at, moov);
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
  if (!io_) return err("I/O error: the file was never created");
  const int trailer = av_write_trailer(out_.get());
  avio_flush(out_->pb);
  const int flushed = out_->pb->error;
  if (trailer < 0) return err("I/O error: " + av_text(trailer));
  if (flushed < 0) return err("I/O error: " + av_text(flushed));
  Result<void> lengths = write_lengths();
  if (!file_->close() && lengths) return err(io_error(errno));
  return lengths;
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
  auto moov = read_at(file_->get(), moov_->at, moov_->size);
  if (!moov) return err(moov.error());
  // A header cut short or not as expected keeps its length unknown; the file plays all the same.
  if (!*moov || !write_durations(**moov, lengths)) return {};
  return write_at(file_->get(), moov_->at, **moov);
}

}  // namespace vesk::recorder
