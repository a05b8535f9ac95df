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
  EXPECT_NE(*ida, *idb);
  EXPECT_LE(ida->size(), 16U);
  ASSERT_EQ(a->got.size(), 2U);
  EXPECT_EQ(a->got[0]["t"], "welcome");
  EXPECT_EQ(a->got[1], (nlohmann::json{{"t", "join"}, {"id", *idb}}));
  ASSERT_EQ(b->got.size(), 1U);
  EXPECT_EQ(b->got[0]["peers"], nlohmann::json::array({*ida}));

  rooms.leave("r", *idb);
  EXPECT_EQ(a->got.back(), (nlohmann::json{{"t", "leave"}, {"id", *idb}}));
  rooms.leave("r", *ida);
  EXPECT_EQ(rooms.room_count(), 0U);
}

TEST(Rooms, ForwardsToOneOrAllOthersAndNeverAcrossRooms) {
  relay::Rooms rooms;
  std::vector<std::shared_ptr<FakeMember>> m;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    m.push_back(std::make_shared<FakeMember>());
    ids.push_back(*rooms.join("r", m.back()));
  }
  auto stranger = std::make_shared<FakeMember>();
  rooms.join("other", stranger);
  for (auto& x : m) x->got.clear();
  stranger->got.clear();

  rooms.forward("r", ids[0], nullptr, "all");
  rooms.forward("r", ids[0], &ids[2], "one");
  rooms.forward("r", ids[0], &ids[0], "self");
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
  for (std::size_t i = 0; i < relay::kRoomCapacity; ++i) {
    m.push_back(std::make_shared<FakeMember>());
    ASSERT_TRUE(rooms.join("r", m.back()));
  }
  EXPECT_FALSE(rooms.join("r", std::make_shared<FakeMember>()));
  const auto first = m[0]->got[0]["id"].get<std::string>();
  m.pop_back();  // dropped without a leave yet: forwarding must not touch it
  rooms.forward("r", first, nullptr, "x");
  EXPECT_EQ(m[1]->got.back()["d"], "x");
}
