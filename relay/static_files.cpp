/*
 * Maps a request target to a file inside the page folder, and a file to its content type.
 * resolve_static drops any query or fragment, percent-decodes the path, checks each segment, then
 * canonicalizes it and accepts only a regular file that lies under the root. content_type looks
 * the file's extension up in a fixed table.
 */
#include "static_files.hpp"

#include <array>
#include <string>
#include <utility>

namespace relay {

namespace {

// Gives -1 for any non-hex character, which percent_decode treats as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the '%': "%4" at the end (i 0, size 2) fails because 2
    // >= 2.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%2F" gives 2 * 16 + 15 = 47, a '/'. Splitting happens after decoding, so an
    // encoded slash separates segments too.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root,
                                                    std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto decoded = percent_decode(target);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  if (path == "/") path = "/index.html";
  // Every segment must be a plain name: no "..", no ".", no hidden files, no NUL or backslash.
  std::filesystem::path relative;
  std::size_t start = 1;
  // A trailing slash leaves an empty last segment and is refused: with "/a/", start reaches 3, end
  // is 3 and the segment is empty.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment.front() == '.' ||
        segment.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    relative /= std::string(segment);
    start = end + 1;
  }
  std::error_code ec;
  const auto file = std::filesystem::canonical(root / relative, ec);
  if (ec) return std::nullopt;
  // Symbolic links that lead out of the folder are refused like any other path outside it.
  const auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string_view content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wav", "audio/wav"},
      {".webmanifest", "application/manifest+json"},
  }};
  // The extension includes its dot and is matched case-sensitively: ".HTML" falls through to
  // application/octet-stream.
  const std::string ext = file.extension().string();
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace relay
