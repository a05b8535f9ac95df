/*
 * Checks scan_plain_msg, a quick reader for msg messages with a string d and an optional to,
 * against nlohmann::json's full parse. When the quick reader accepts a text, its d and to must
 * equal the full parser's, a null or absent to reading as empty.
 */
#include "plain_msg.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

// Whatever the quick reader takes, the full parser must read the same way; what it leaves, the full
// parser judges. A frame read differently would change what the others receive.
TEST(PlainMsg, ReadsWhatTheFullParserReadsOrLeavesItToIt) {
  const struct {
    std::string text;
    bool quick;
  } cases[] = {
      {R"({"t":"msg","d":"c2VhbGVk+/="})", true},
      {" {\n\t\"t\" : \"msg\" , \"d\" : \"a\\\"b\\\\n\\/\\t\" , \"to\" : \"x1\" } \r\n", true},
      {R"({"to":null,"d":"x","t":"msg"})", true},
      {R"({"t":"msg","d":"first","d":"last","to":"a","to":null})", true},
      {R"({"t":"msg","d":"","x":"ignored"})", true},
      {"{\"t\":\"msg\",\"d\":\"\xc3\xa9\"}", true},
      {R"({"t":"msg","d":"\u0041"})", false},
      {R"({"t":"msg","d":"\ud83d"})", false},
      {R"({"t":"msg","d":7})", false},
      {R"({"t":"msg","d":"x","n":1})", false},
      {R"({"t":"msg","d":"x","to":9})", false},
      {R"({"t":"join","room":"r"})", false},
      {R"({"t":"msg"})", false},
      {R"({"t":"msg","d":null})", false},
      {R"({"t":"m\/sg","d":"x"})", false},
      {R"({"t":"msg","d":"x"} x)", false},
      {R"({"t":"msg","d":"x"}})", false},
      {R"({"t":"msg","d":"x",})", false},
      {R"({"t":"msg","d":"x")", false},
      {R"({"t":"msg","d":"bad\q"})", false},
      {"{\"t\":\"msg\",\"d\":\"tab\tinside\"}", false},
      {R"({"t":"msg","d":"x","to":nul})", false},
      {R"(["t","msg"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto quick = relay::scan_plain_msg(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (!quick) continue;
    const auto full = nlohmann::json::parse(c.text);
    // quick->d is still escaped as in the text, so it is wrapped in quotes and parsed before
    // comparing.
    EXPECT_EQ(nlohmann::json::parse("\"" + std::string(quick->d) + "\""), full["d"]) << c.text;
    const auto to = full.value("to", nlohmann::json());
    EXPECT_EQ(std::string(quick->to), to.is_null() ? "" : to.get<std::string>()) << c.text;
  }
}
