#include "rooms.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

struct FakeMember : relay::Member {
  std::vector<nlohmann::json> got;
  void deliver(relay::Frame frame) override { got.push_back(nlohmann::json::parse(*frame)); }
};

}  // namespace

TEST(Rooms, JoinTellsTheOthersNotItself) {
  relay::Rooms rooms;
  auto a = std::make_shared<FakeMember>();
  auto b = std::make_shared<FakeMember>();
  const auto ida = rooms.join("r", a);
  const auto idb = rooms.join("r", b);
  ASSERT_TRUE(ida && idb);
  EXPECT_NE(ida->id, idb->id);
  EXPECT_LE(ida->id.size(), 16U);
  ASSERT_EQ(a->got.size(), 2U);
  EXPECT_EQ(a->got[0]["t"], "welcome");
  EXPECT_EQ(a->got[1], (nlohmann::json{{"t", "join"}, {"id", idb->id}}));
  ASSERT_EQ(b->got.size(), 1U);
  EXPECT_EQ(b->got[0]["peers"], nlohmann::json::array({ida->id}));

  rooms.leave("r", idb->id);
  EXPECT_EQ(a->got.back(), (nlohmann::json{{"t", "leave"}, {"id", idb->id}}));
  rooms.leave("r", ida->id);
  EXPECT_EQ(rooms.room_count(), 0U);
}

TEST(Rooms, ForwardsToOneOrAllOthersAndNeverAcrossRooms) {
  relay::Rooms rooms;
  std::vector<std::shared_ptr<FakeMember>> m;
  std::vector<std::string> ids;
  std::shared_ptr<relay::Room> room;
  for (int i = 0; i < 3; ++i) {
    m.push_back(std::make_shared<FakeMember>());
    auto seat = rooms.join("r", m.back());
    ASSERT_TRUE(seat);
    ids.push_back(seat->id);
    room = seat->room;
  }
  auto stranger = std::make_shared<FakeMember>();
  rooms.join("other", stranger);
  for (auto& x : m) x->got.clear();
  stranger->got.clear();

  const auto msg = [&](const std::string& d) {
    return std::make_shared<const std::string>(relay::msg_frame(ids[0], d));
  };
  room->forward(ids[0], "", msg("all"));
  room->forward(ids[0], ids[2], msg("one"));
  room->forward(ids[0], ids[0], msg("self"));
  EXPECT_TRUE(m[0]->got.empty());
  ASSERT_EQ(m[1]->got.size(), 1U);
  EXPECT_EQ(m[1]->got[0], (nlohmann::json{{"t", "msg"}, {"from", ids[0]}, {"d", "all"}}));
  ASSERT_EQ(m[2]->got.size(), 2U);
  EXPECT_EQ(m[2]->got[1]["d"], "one");
  EXPECT_TRUE(stranger->got.empty());
}

TEST(Rooms, SeventeenthIsRefusedAndAGoneMemberIsSkipped) {
  relay::Rooms rooms;
  std::vector<std::shared_ptr<FakeMember>> m;
  std::shared_ptr<relay::Room> room;
  for (std::size_t i = 0; i < relay::kRoomCapacity; ++i) {
    m.push_back(std::make_shared<FakeMember>());
    auto seat = rooms.join("r", m.back());
    ASSERT_TRUE(seat);
    room = seat->room;
  }
  EXPECT_FALSE(rooms.join("r", std::make_shared<FakeMember>()));
  const auto first = m[0]->got[0]["id"].get<std::string>();
  m.pop_back();  // dropped without a leave yet: forwarding must not touch it
  room->forward(first, "", std::make_shared<const std::string>(relay::msg_frame(first, "x")));
  EXPECT_EQ(m[1]->got.back()["d"], "x");
}

TEST(Frames, MsgIsTheJsonOfItsFieldsForAnyText) {
  const std::string cases[] = {
      "",
      "plain sealed base64+/=",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f and a nul: ") + '\0',
      "utf-8: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
  };
  for (const auto& d : cases) {
    const auto text = relay::msg_frame("ab12", d);
    EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"t", "msg"}, {"from", "ab12"}, {"d", d}}))
        << text;
  }
}
