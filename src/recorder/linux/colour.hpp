// The colours of the recorder's pictures, as libyuv converts X11's: BT.601 (SMPTE 170M), limited
// range. Every encoder's stream and the file are tagged from here.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vesk::recorder {

struct ColourTags {
  AVColorRange range;
  AVColorSpace matrix;
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic transfer;
};

// FFmpeg's values for these are the code points of ITU-T H.273, which H.264's VUI also uses.
inline constexpr ColourTags kColours{AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M,
                                     AVCOL_TRC_SMPTE170M};

inline void tag_colours(AVCodecContext& c) {
  c.color_range = kColours.range;
  c.colorspace = kColours.matrix;
  c.color_primaries = kColours.primaries;
  c.color_trc = kColours.transfer;
}

inline void tag_colours(AVCodecParameters& p) {
  p.color_range = kColours.range;
  p.color_space = kColours.matrix;
  p.color_primaries = kColours.primaries;
  p.color_trc = kColours.transfer;
}

}  // namespace vesk::recorder
