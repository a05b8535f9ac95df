// The MP4 writer: H.264 (a working VA-API encoder, else libx264) and AAC through libavcodec.
#pragma once

#include <memory>

#include "recorder/recording.hpp"

namespace vesk::recorder {

Result<std::unique_ptr<VideoEncoder>> make_ffmpeg_encoder(const EncoderSettings& settings);
// Opens the codecs for a first frame of the expected settings now (x264 starts its threads then), so
// that such a frame only has the file to create; a frame of any other size starts from scratch.
EncoderFactory warm_ffmpeg_encoder(const EncoderSettings& expected);
// Whether an H.264 encoder exists at all.
bool h264_available();

}  // namespace vesk::recorder
