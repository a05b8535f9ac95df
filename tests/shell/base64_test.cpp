/*
 * Tests base64 round trips and strict decoding, and then the URL scheme reader and open_url's
 * refusals.
 */
#include "shell/base64.hpp"

#include <gtest/gtest.h>

#include "shell/opener.hpp"

namespace {

using vesk::shell::base64_decode;
using vesk::shell::base64_encode;

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= 7; ++n) {
    // Lengths 0 to 7 cover each remainder modulo 3, with and without padding; for n = 7 the slice
    // is bytes 243 to 249, so high bytes are included.
    const std::string part = all.substr(250 - n, n);
    const auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), part);
  }
  const auto back = base64_decode(base64_encode(all));
  EXPECT_EQ(std::string(back->begin(), back->end()), all);
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
}

TEST(Base64, RefusesMalformedText) {
  // Refused in turn: a length that is not a multiple of four, padding before data, too much
  // padding, a character outside the alphabet, a leading =, and data after padding.
  for (const char* bad : {"TWF", "TW=u", "T===", "TWFu!", "=TWF", "TWE=TWFu"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Opener, SchemesAreReadInLowerCaseOrNotAtAll) {
  EXPECT_EQ(vesk::shell::url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(vesk::shell::url_scheme("mailto:a@b"), "mailto");
  // A leading - or : yields no scheme, so text that looks like a command-line option is never read
  // as having one.
  EXPECT_EQ(vesk::shell::url_scheme("-x https://x"), "");
  EXPECT_EQ(vesk::shell::url_scheme(":x"), "");
  EXPECT_EQ(vesk::shell::url_scheme("no scheme"), "");
  // Refused before anything is started.
  EXPECT_FALSE(vesk::shell::open_url("file:///etc/passwd").ok());
  EXPECT_FALSE(vesk::shell::open_url("https://x/\nrm").ok());
}

}  // namespace
