/*
 * Checks how read_string and read_bool take one key out of a command's Body and how they word
 * their failures. Each failure starts with a head naming the key and the command, followed by a
 * reason: a missing key, a bytes payload, or the JSON type found against the one expected.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vesk::shell::Body;
using vesk::shell::read_bool;
using vesk::shell::read_string;

TEST(ArgumentReader, FailuresCarryKeyCommandAndReason) {
  struct Case {
    Body body;
    std::string want;
  };
  // Every case shares this prefix, so each one only spells out the reason after it.
  const std::string head = "invalid args `kind` for command `media_folder`: ";
  // An empty object, an array, a bare string and an object whose key differs only in case all
  // count as a missing key: only an object holding the exact key is read.
  const Case cases[] = {
      {json::object(), head + "command media_folder missing required key kind"},
      {json::array({"video"}), head + "command media_folder missing required key kind"},
      {json("video"), head + "command media_folder missing required key kind"},
      {json{{"Kind", "video"}}, head + "command media_folder missing required key kind"},
      {std::vector<std::uint8_t>{1, 2},
       head + "command media_folder expected a value for key kind but the IPC call used a bytes payload"},
      {json{{"kind", 5}}, head + "invalid type: number `5`, expected a string"},
      {json{{"kind", 1.5}}, head + "invalid type: number `1.5`, expected a string"},
      {json{{"kind", nullptr}}, head + "invalid type: null, expected a string"},
      {json{{"kind", true}}, head + "invalid type: boolean `true`, expected a string"},
      {json{{"kind", json::object()}}, head + "invalid type: object, expected a string"},
  };
  for (const Case& c : cases) {
    const auto r = read_string("media_folder", c.body, "kind");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(ArgumentReader, BooleansAcceptOnlyTrueAndFalse) {
  EXPECT_TRUE(read_bool("rec_set_mic", json{{"on", true}}, "on").value());
  EXPECT_FALSE(read_bool("rec_set_mic", json{{"on", false}, {"other", 1}}, "on").value());
  // Only real JSON booleans pass, so the string "true", the numbers 1 and 0, and null are all
  // refused; only the fixed start and end of each message are checked.
  for (const json& v : {json("true"), json(1), json(0), json(nullptr)}) {
    const auto r = read_bool("rec_set_mic", json{{"on", v}}, "on");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("invalid args `on` for command `rec_set_mic`: invalid type: "))
        << r.error();
    EXPECT_TRUE(r.error().ends_with(", expected a boolean")) << r.error();
  }
  // A string value is quoted in the reason, as this full message shows.
  EXPECT_EQ(read_bool("rec_set_mic", json{{"on", "true"}}, "on").error(),
            "invalid args `on` for command `rec_set_mic`: invalid type: string \"true\", expected a boolean");
}

TEST(ArgumentReader, StringsComeBackUnchanged) {
  // Non-ASCII bytes and embedded quotes come back without escaping.
  EXPECT_EQ(read_string("media_open", json{{"kind", "vidéo \"x\""}}, "kind").value(), "vidéo \"x\"");
}

}  // namespace
