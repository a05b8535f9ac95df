// The page's files, built into the program Brotli-compressed, and the lookup that serves them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::config {

struct Asset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> brotli;
  std::size_t plain_size;
};

// The generated table of every file under web/.
std::span<const Asset> builtin_assets();

// What one request of the page is answered with.
struct Served {
  std::string key;  // the table key that was found, "/index.html"
  std::string content_type;
  std::string body;  // plain bytes
  bool html = false;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // Plain bytes of one exact key, or nothing.
  std::optional<std::string> get(std::string_view key) const;
  // The page's lookup: exact path, then path.html, path/index.html, and finally index.html.
  std::optional<Served> serve(std::string_view url_path) const;
  std::span<const Asset> entries() const { return assets_; }

 private:
  const Asset* find(std::string_view key) const;
  std::span<const Asset> assets_;
};

std::string content_type_for(std::string_view key);

}  // namespace vesk::config
