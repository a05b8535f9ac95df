/*
 * Looks up the built-in Brotli-compressed files by their exact path and inflates one into plain
 * bytes on demand. It answers a page request by trying a short list of keys in turn.
 * content_type_for picks the response type from the key's extension. The table only views the
 * assets it was given and caches nothing, so each get decompresses afresh.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace vesk::config {

// A linear scan where the first match wins; keys are compared exactly, leading slash included.
const Asset* AssetTable::find(std::string_view key) const {
  for (const Asset& asset : assets_) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const Asset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  // The buffer is sized from the recorded plain size, and decoding must fill it exactly, so a
  // stream that decodes to another length yields nothing rather than cut or padded bytes.
  std::string plain(asset->plain_size, '\0');
  std::size_t size = plain.size();
  if (BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &size,
                              reinterpret_cast<std::uint8_t*>(plain.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != plain.size()) {
    return std::nullopt;
  }
  return plain;
}

std::optional<Served> AssetTable::serve(std::string_view url_path) const {
  std::string path(url_path);
  // One leading slash is dropped so that "a/b" and "/a/b" both give keys with a single slash; for
  // "/", path becomes empty and the keys are "/", "/.html", "/index.html", "/index.html".
  if (path.starts_with('/')) path.erase(0, 1);
  // The last key makes any path that matches nothing fall back to the page itself.
  const std::array<std::string, 4> keys = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                           "/index.html"};
  for (const std::string& key : keys) {
    if (find(key) == nullptr) continue;
    auto body = get(key);
    // A found key that does not decode ends the lookup; later keys are not tried.
    if (!body) return std::nullopt;
    return Served{key, content_type_for(key), std::move(*body), key.ends_with(".html")};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  // rfind takes the last dot, so "/a.min.js" gives "js"; a key with no dot has an empty extension
  // and gets the octet-stream default.
  const auto dot = key.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "woff2") return "font/woff2";
  if (ext == "wav") return "audio/wav";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace vesk::config
