/*
 * Tests choose_encoding, which picks br, then gzip, then none from an Accept-Encoding value, and
 * none_match_names, which tells whether an If-None-Match value names a tag.
 */
#include "request_headers.hpp"

#include <gtest/gtest.h>

using relay::Encoding;

TEST(ChooseEncoding, BrThenGzipThenNone) {
  struct Case {
    const char* accept;
    Encoding want;
  };
  // Names ignore case and x-gzip counts as gzip; any q of zero refuses a coding, any larger q
  // allows it; * allows codings not named, so br;q=0 with * gives gzip.
  const Case cases[] = {
      {"", Encoding::identity},          {"gzip, deflate, br, zstd", Encoding::br},  // what chromium sends
      {"gzip, deflate", Encoding::gzip}, {"GZIP", Encoding::gzip},
      {"x-gzip", Encoding::gzip},        {"deflate", Encoding::identity},
      {"br;q=0, gzip", Encoding::gzip},  {"br ; q=0.000, gzip;q=0", Encoding::identity},
      {"br;q=0.001", Encoding::br},      {"*", Encoding::br},
      {"*;q=0", Encoding::identity},     {"br;q=0, *", Encoding::gzip},
      {"identity", Encoding::identity},  {"brotli, gzipped", Encoding::identity},  // names are whole words
  };
  for (const auto& c : cases) EXPECT_EQ(relay::choose_encoding(c.accept), c.want) << c.accept;
}

TEST(NoneMatch, NamesTheTagByWeakComparison) {
  struct Case {
    const char* header;
    bool match;
  };
  const char* tag = "\"abc-br\"";
  // A W/ prefix is ignored, spaces around commas are allowed, * matches all, and a tag must be
  // whole and quoted.
  const Case cases[] = {
      {"\"abc-br\"", true},
      {"W/\"abc-br\"", true},
      {"\"x\", \"abc-br\"", true},
      {"\"x\",W/\"abc-br\" ", true},
      {"*", true},
      {"", false},
      {"\"abc\"", false},  // the same file in another coding
      {"\"abc-br", false},
      {"abc-br", false},
      {"\"a,b\", \"abc-br\"", true},  // a comma inside a tag does not split it
  };
  for (const auto& c : cases) EXPECT_EQ(relay::none_match_names(c.header, tag), c.match) << c.header;
  EXPECT_TRUE(relay::none_match_names("\"abc\"", "W/\"abc\""));
}
