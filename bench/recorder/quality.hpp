// The picture quality and the encoding cost of our encoder on scenes recorded from the screen: each
// scene's frames replayed through it at their rate, every one as if the server had told that it was
// drawn, and the file then compared with the scene.
#pragma once

#include <filesystem>

namespace bench {

// `scene`: a lossless video of the screen. Prints one line: frames kept, bit rate, PSNR and SSIM
// against the scene, and the CPU time per frame of the conversion and the encoder.
void print_quality(const std::filesystem::path& scene, const std::filesystem::path& dir);

}  // namespace bench
