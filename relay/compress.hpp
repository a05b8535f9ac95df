#pragma once
// Whole-buffer compression for files that are compressed once and then served many times.

#include <optional>
#include <string>
#include <string_view>

namespace relay {

// Brotli at its best (slow) setting; nothing if the encoder fails.
std::optional<std::string> brotli_compress(std::string_view plain);

// A gzip member (RFC 1952) at zlib's best setting; nothing if zlib fails.
std::optional<std::string> gzip_compress(std::string_view plain);

}  // namespace relay
