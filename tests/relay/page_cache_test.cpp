/*
 * Tests PageCache, which holds files under a root with brotli and gzip copies, and cache_file,
 * which builds one such entry from text. The fixture makes a fresh per-process folder and removes
 * it after each test. A lookup must return the same entry until the content changes, a removed
 * file gives nothing, and pick chooses a coding and its tag.
 */
#include "page_cache.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

using relay::Encoding;

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("relay-cache-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "js");
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }

  fs::path root_;
};

// About 4000 repeated characters: compression shrinks it, and every fill gives the same length, so
// a rewrite keeps the file size.
std::string module_text(char fill) {
  return "export const a = '" + std::string(4000, fill) + "';\n";
}

TEST_F(PageCacheTest, CompressesOnceAndAgainOnlyAfterAChange) {
  write("js/main.js", module_text('a'));
  relay::PageCache cache(root_);
  cache.warm();
  const auto first = cache.get(root_ / "js/main.js");
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.get(root_ / "js/main.js"), first);  // the same compressed copy, not made again
  EXPECT_FALSE(first->br.empty());
  EXPECT_LT(first->br.size(), first->plain.size());
  EXPECT_FALSE(first->gzip.empty());

  // Same size, and most likely within the grain of the file times of the first write.
  write("js/main.js", module_text('b'));
  // Size and likely time are unchanged, so a new plain text and tag show the change was caught
  // from the content.
  const auto second = cache.get(root_ / "js/main.js");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->plain, module_text('b'));
  EXPECT_NE(second->tag, first->tag);

  fs::remove(root_ / "js/main.js");
  // A removed file gives an empty result, not the old entry.
  EXPECT_FALSE(cache.get(root_ / "js/main.js"));
}

TEST_F(PageCacheTest, AFileWrittenAgainUnchangedKeepsItsCompressedCopy) {
  write("a.js", module_text('a'));
  relay::PageCache cache(root_);
  const auto before = cache.get(root_ / "a.js");
  write("a.js", module_text('a'));
  // Writing the same bytes again must hand back the very same entry, not a recompressed one.
  EXPECT_EQ(cache.get(root_ / "a.js"), before);
}

TEST(CachedFile, EachCodingHasItsOwnTagAndTinyFilesStayPlain) {
  const auto big = relay::cache_file(module_text('z'));
  const auto br = big.pick(Encoding::br);
  const auto gzip = big.pick(Encoding::gzip);
  const auto plain = big.pick(Encoding::identity);
  EXPECT_EQ(br.encoding, Encoding::br);
  EXPECT_EQ(gzip.encoding, Encoding::gzip);
  EXPECT_EQ(plain.body, big.plain);
  // Each coding gets its own tag, and the plain one uses the file's tag.
  EXPECT_NE(br.etag, gzip.etag);
  EXPECT_NE(br.etag, plain.etag);
  EXPECT_EQ(plain.etag, big.tag);

  // Compressing one byte makes it larger: it goes out as it is, whatever the client takes.
  const auto tiny = relay::cache_file("x");
  EXPECT_EQ(tiny.pick(Encoding::br).encoding, Encoding::identity);
  EXPECT_EQ(tiny.pick(Encoding::gzip).body, "x");
}
