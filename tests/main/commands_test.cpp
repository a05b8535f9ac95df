#include "main/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using nlohmann::json;
using vesk::host::command_handler;
using vesk::shell::Invoke;
using vesk::shell::Responder;

struct Answer {
  bool ok = false;
  std::string value;
};

// A call with no application behind it: enough for everything decided before a command runs.
Invoke call(std::string cmd, vesk::shell::Body body, std::optional<Answer>& out) {
  Invoke c;
  c.cmd = std::move(cmd);
  c.body = std::move(body);
  c.responder = Responder([&out](bool ok, std::string v) { out = Answer{ok, std::move(v)}; });
  return c;
}

TEST(CommandTable, NamesThatAreNotCommandsAreLeftToTheShell) {
  for (const char* name :
       {"rec_stop ", "REC_STOP", "", "rec_sto", "rec_stopp", "shell:open_url", "take_links\n"}) {
    std::optional<Answer> out;
    {
      Invoke c = call(name, json::object(), out);
      EXPECT_FALSE(command_handler(c)) << name;
      // Declined and left unanswered: the page hears nothing from the host's table.
      EXPECT_FALSE(out.has_value()) << name;
    }
    // The call still held the page's responder, so the shell can answer it (here: dropped unanswered).
    ASSERT_TRUE(out.has_value()) << name;
    EXPECT_EQ(out->value, "\"the command ended without an answer\"") << name;
  }
}

TEST(CommandTable, WindowCommandsCheckArgumentsInOrderBeforeRunning) {
  struct Case {
    const char* cmd;
    json body;
    const char* want;
  };
  const Case cases[] = {
      {"media_open", json{{"name", "a.mp4"}},
       "invalid args `kind` for command `media_open`: command media_open missing required key kind"},
      {"media_open", json{{"kind", "video"}},
       "invalid args `name` for command `media_open`: command media_open missing required key name"},
      {"media_reveal", json{{"kind", 1}, {"name", 2}},
       "invalid args `kind` for command `media_reveal`: invalid type: number `1`, expected a string"},
      {"media_delete", json{{"kind", "video"}, {"name", nullptr}},
       "invalid args `name` for command `media_delete`: invalid type: null, expected a string"},
      {"media_folder", json::array(),
       "invalid args `kind` for command `media_folder`: command media_folder missing required key kind"},
      {"rec_set_mic", json{{"on", "true"}},
       "invalid args `on` for command `rec_set_mic`: invalid type: string \"true\", expected a boolean"},
  };
  for (const Case& c : cases) {
    std::optional<Answer> out;
    Invoke inv = call(c.cmd, c.body, out);
    EXPECT_TRUE(command_handler(inv)) << c.cmd;
    ASSERT_TRUE(out.has_value()) << c.cmd;
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->value, json(c.want).dump()) << c.cmd;
  }
}

TEST(CommandTable, BytesWhereJsonIsReadAreRefused) {
  std::optional<Answer> out;
  Invoke inv = call("media_open", std::vector<std::uint8_t>{1, 2, 3}, out);
  EXPECT_TRUE(command_handler(inv));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->value,
            json("invalid args `kind` for command `media_open`: command media_open expected a value for "
                 "key kind but the IPC call used a bytes payload")
                .dump());
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<Answer> seen;
  {
    Responder r([&seen](bool ok, std::string v) { seen.push_back({ok, std::move(v)}); });
    r.resolve(nlohmann::ordered_json{{"b", 1}, {"a", 2}});
    r.reject("late");
  }
  {
    Responder dropped([&seen](bool ok, std::string v) { seen.push_back({ok, std::move(v)}); });
  }
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_EQ(seen[0].value, R"({"b":1,"a":2})");
  EXPECT_FALSE(seen[1].ok);
  EXPECT_EQ(seen[1].value, "\"the command ended without an answer\"");
}

}  // namespace

TEST(CommandTasks, AThrowInAPoolTaskIsAnsweredWithWhichTaskFailed) {
  using vesk::Result;
  using vesk::host::failed_task_text;
  using vesk::host::guarded;
  auto throws_error = []() -> Result<nlohmann::ordered_json> { throw std::runtime_error("no display"); };
  auto throws_int = []() -> Result<void> { throw 7; };
  auto fine = []() -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json(1); };
  const auto a = guarded("rec_sources", throws_error);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "task `rec_sources` ended abnormally: no display");
  const auto b = guarded("rec_stop", throws_int);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "task `rec_stop` ended abnormally");
  EXPECT_EQ(*guarded("rec_sources", fine), 1);
  EXPECT_EQ(failed_task_text("media_list", nullptr), "task `media_list` ended abnormally");
}
