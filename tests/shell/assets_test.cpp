/*
 * Tests AssetTable lookup against a small table built here, and tests the generated table against
 * the web folder on disk. Fixture compresses each file with Brotli and keeps the compressed bytes,
 * the path and the plain size in parallel vectors; table() then builds the Asset records from
 * them. For an unknown path, serve falls back to the path with .html added, to path/index.html,
 * and finally to /index.html, while get returns the plain text of a key.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

using vesk::config::Asset;
using vesk::config::AssetTable;

// A small table of the same shape as the generated one.
class Fixture {
 public:
  void add(std::string path, const std::string& plain) {
    // size goes in as the buffer's capacity and comes back as the compressed length, and resize
    // then trims the buffer to that length.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    auto& out = store_.emplace_back(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
    out.resize(size);
    paths_.push_back(std::move(path));
    sizes_.push_back(plain.size());
  }
  AssetTable table() {
    // Rebuilt from scratch on each call, so calling table() again, as the second test does, lists
    // each entry only once.
    assets_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) assets_.push_back({paths_[i], store_[i], sizes_[i]});
    return AssetTable(assets_);
  }

 private:
  // Index i lines up across store_, paths_ and sizes_, in the order add was called.
  std::vector<std::vector<std::uint8_t>> store_;
  std::vector<std::string> paths_;
  std::vector<std::size_t> sizes_;
  std::vector<Asset> assets_;
};

TEST(AssetLookup, FallsBackThroughHtmlIndexAndThePage) {
  Fixture f;
  f.add("/index.html", "<page>");
  f.add("/about.html", "<about>");
  f.add("/docs/index.html", "<docs>");
  f.add("/js/main.js", "export {};");
  f.add("/css/app.css", "body{}");
  f.add("/favicon.svg", "<svg/>");
  const AssetTable table = f.table();
  struct Case {
    const char* path;
    const char* key;
    const char* type_prefix;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/room/old/deep/path", "/index.html", "text/html"},
      {"/js/main.js", "/js/main.js", "text/javascript"},
      {"/css/app.css", "/css/app.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/js/missing.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const auto served = table.serve(c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_TRUE(served->content_type.starts_with(c.type_prefix)) << c.path << " " << served->content_type;
    // html is expected exactly when the key served ends in .html, whichever path led to it.
    EXPECT_EQ(served->html, std::string_view(c.key).ends_with(".html")) << c.path;
    // The body must match what get returns for the resolved key, so serve and get agree on the
    // decoded text.
    EXPECT_EQ(served->body, table.get(c.key).value()) << c.path;
  }
  EXPECT_EQ(table.serve("/about")->body, "<about>");
}

TEST(AssetLookup, WithoutThePageNothingIsServed) {
  Fixture f;
  f.add("/js/main.js", "x");
  // Without /index.html the last fallback has nothing to give, so an unknown path yields no value,
  // while an exact match is still served.
  EXPECT_FALSE(f.table().serve("/nothing").has_value());
  EXPECT_TRUE(f.table().serve("/js/main.js").has_value());
}

TEST(BuiltinAssets, HoldEveryFileOfThePageByteForByte) {
  const AssetTable table(vesk::config::builtin_assets());
  std::set<std::string> keys;
  for (const Asset& a : table.entries()) keys.emplace(a.path);
  const std::filesystem::path web = VESK_WEB_DIR;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(web)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + std::filesystem::relative(e.path(), web).generic_string();
    // A path with any part starting with a dot is skipped. The count check below then requires the
    // table to hold no such files.
    if (key.find("/.") != std::string::npos) continue;
    ++files;
    ASSERT_TRUE(keys.contains(key)) << key;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(table.get(key).value() == plain) << key << " differs from the built table";
  }
  // Equal counts, together with every file being found, mean the table holds no extra keys.
  EXPECT_EQ(files, keys.size());
  EXPECT_TRUE(keys.contains("/index.html"));
}

}  // namespace
