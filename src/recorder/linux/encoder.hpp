// The MP4 writer: H.264 (a working VA-API encoder, else libx264) and AAC through libavcodec.
#pragma once

#include <memory>

#include "recorder/recording.hpp"

namespace vesk::recorder {

Result<std::unique_ptr<VideoEncoder>> make_ffmpeg_encoder(const EncoderSettings& settings);
// Whether an H.264 encoder exists at all.
bool h264_available();

}  // namespace vesk::recorder
