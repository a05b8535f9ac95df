#include "recorder/linux/mp4_muxer.hpp"

#include "recorder/linux/av_handles.hpp"

namespace vesk::recorder {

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
  from_.push_back(time_base);
  return s->index;
}

Result<void> Mp4Muxer::start() {
  if (int e = avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE); e < 0) {
    return err("I/O error: " + av_text(e));
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&opts, "frag_duration", "1000000", 0);
  out_->flush_packets = 1;  // a fragment goes to the file as soon as it is complete
  const int e = avformat_write_header(out_.get(), &opts);
  av_dict_free(&opts);
  if (e < 0) return err(ffmpeg_error(e));
  return {};
}

Result<void> Mp4Muxer::write(int stream, AVPacket& packet) {
  packet.stream_index = stream;
  av_packet_rescale_ts(&packet, from_[static_cast<std::size_t>(stream)], out_->streams[stream]->time_base);
  if (int e = av_interleaved_write_frame(out_.get(), &packet); e < 0) return err(ffmpeg_error(e));
  return {};
}

Result<void> Mp4Muxer::finish() {
  const int trailer = av_write_trailer(out_.get());
  const int closed = avio_closep(&out_->pb);
  if (trailer < 0) return err("I/O error: " + av_text(trailer));
  if (closed < 0) return err("I/O error: " + av_text(closed));
  return {};
}

}  // namespace vesk::recorder
