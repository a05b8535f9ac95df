/*
 * Tests forget_zoom_levels against a Preferences file under a fresh temporary profile that each
 * test creates and removes. Tests write raw text there, call the function on the profile, and read
 * the file back to compare.
 */
#include "shell/zoom_levels.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using vesk::shell::forget_zoom_levels;

namespace {

class ZoomLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vesk-zoom-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    profile_ = tmpl;
    fs::create_directories(profile_ / "Default");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(profile_, ec);
  }
  // Text is written verbatim, so tests can store malformed JSON.
  void write(const std::string& text) { std::ofstream(prefs()) << text; }
  std::string read() const {
    std::ifstream in(prefs());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path prefs() const { return profile_ / "Default" / "Preferences"; }

  fs::path profile_;
};

TEST_F(ZoomLevels, KeptLevelsGoAndEverythingElseStays) {
  write(json{{"partition",
              {{"per_host_zoom_levels", {{"x", {{"vesk.localhost", {{"zoom_level", 1.22}}}}}}},
               {"default_zoom_level", {{"x", 2.0}}},
               {"other", 1}}},
             {"profile", {{"name", "Ada"}}}}
            .dump());
  ASSERT_TRUE(forget_zoom_levels(profile_));
  // Both zoom keys leave "partition"; its other keys and the other top-level objects stay.
  EXPECT_EQ(json::parse(read()), (json{{"partition", {{"other", 1}}}, {"profile", {{"name", "Ada"}}}}));
}

TEST_F(ZoomLevels, FilesWithNothingToForgetAreLeftAsTheyAre) {
  // Invalid JSON, a non-object root, a partition without zoom keys and an array partition all
  // count as success and stay byte for byte.
  for (const std::string text : {R"({"profile":{"name":"Ada"}})", R"({"partition":{"other":1}})",
                                 "not json {", "[1,2]", R"({"partition":[]})"}) {
    write(text);
    EXPECT_TRUE(forget_zoom_levels(profile_)) << text;
    EXPECT_EQ(read(), text);
  }
  fs::remove(prefs());
  // A missing file also succeeds, and nothing new appears in Default.
  EXPECT_TRUE(forget_zoom_levels(profile_));
  EXPECT_FALSE(fs::exists(prefs()));
  EXPECT_EQ(std::distance(fs::directory_iterator(profile_ / "Default"), fs::directory_iterator()), 0);
}

}  // namespace
