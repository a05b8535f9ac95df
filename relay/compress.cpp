/*
 * Compresses a whole buffer in one call, either with Brotli or with deflate in gzip framing, each
 * at its best setting. The output is first sized to the encoder's worst case and then cut to what
 * was written.
 */
#include "compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <memory>

namespace relay {

std::optional<std::string> brotli_compress(std::string_view plain) {
  // The worst-case bound lets a single call finish without ever growing the output.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) return std::nullopt;  // too large for one call
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                        plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(out.data())) != 0;
  if (!ok) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> gzip_compress(std::string_view plain) {
  z_stream z{};
  // 15 bits of window, plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // Ends the deflate state on every return after a successful init, the deflate failure included.
  const std::unique_ptr<z_stream, decltype(&deflateEnd)> end(&z, &deflateEnd);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // With the whole input and a worst-case output given, Z_FINISH has to end the stream in this one
  // call; any other result yields nothing.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(z.total_out);
  return out;
}

}  // namespace relay
