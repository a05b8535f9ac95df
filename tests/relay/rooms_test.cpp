#include "rooms.hpp"

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

struct FakeMember : relay::Member {
  std::vector<nlohmann::json> got;
  void deliver(relay::Frame frame) override { got.push_back(nlohmann::json::parse(*frame)); }
};

std::optional<relay::Seat> seated(relay::Joined joined) {
  if (auto* seat = std::get_if<relay::Seat>(&joined)) return std::move(*seat);
  return std::nullopt;
}

std::optional<std::size_t> sent_to(const relay::Joined& joined) {
  if (const auto* go = std::get_if<relay::GoTo>(&joined)) return go->loop;
  return std::nullopt;
}

}  // namespace

TEST(Rooms, JoinTellsTheOthersNotItself) {
  relay::Rooms rooms;
  auto a = std::make_shared<FakeMember>();
  auto b = std::make_shared<FakeMember>();
  const auto ida = seated(rooms.join("r", a));
  const auto idb = seated(rooms.join("r", b));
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
    auto seat = seated(rooms.join("r", m.back()));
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
    auto seat = seated(rooms.join("r", m.back()));
    ASSERT_TRUE(seat);
    room = seat->room;
  }
  EXPECT_TRUE(std::holds_alternative<relay::Full>(rooms.join("r", std::make_shared<FakeMember>())));
  // A full room refuses a member of another loop too, rather than sending it there for nothing.
  EXPECT_TRUE(std::holds_alternative<relay::Full>(rooms.join("r", std::make_shared<FakeMember>(), 1, true)));
  const auto first = m[0]->got[0]["id"].get<std::string>();
  m.pop_back();  // dropped without a leave yet: forwarding must not touch it
  room->forward(first, "", std::make_shared<const std::string>(relay::msg_frame(first, "x")));
  EXPECT_EQ(m[1]->got.back()["d"], "x");
}

// Three loops; members arrive on the loops named, each free to move unless said otherwise.
TEST(Rooms, KeepsARoomOnOneLoopAndNewRoomsOnTheQuietestLoop) {
  relay::Rooms rooms(3);
  std::vector<std::shared_ptr<FakeMember>> keep;
  const auto join = [&](const std::string& room, std::size_t here, bool may_move = true) {
    keep.push_back(std::make_shared<FakeMember>());
    return rooms.join(room, keep.back(), here, may_move);
  };
  // The first member's own loop ties for quietest: the room stays with it.
  const auto first = seated(join("a", 1));
  ASSERT_TRUE(first);
  // Later members are sent to the room's loop, unseen by the room, and seated once there.
  EXPECT_EQ(sent_to(join("a", 0)), 1U);
  EXPECT_EQ(sent_to(join("a", 2)), 1U);
  EXPECT_EQ(keep[0]->got.size(), 1U) << "the room heard of nobody but its first member";
  const auto second = seated(join("a", 1));
  ASSERT_TRUE(second);
  // Loop 1 holds two members now: a new room goes to the quietest loop, the lowest of equals.
  EXPECT_EQ(sent_to(join("b", 1)), 0U);
  EXPECT_TRUE(seated(join("b", 0)));
  EXPECT_EQ(sent_to(join("c", 1)), 2U);
  // A member that may not move is seated where it is, even away from its room's loop.
  const auto away = seated(join("a", 2, false));
  ASSERT_TRUE(away);
  EXPECT_EQ(away->room, first->room);

  // Leaving frees a loop's places, counted where each member was seated: loop 1 is the quietest.
  rooms.leave("a", first->id);
  rooms.leave("a", second->id);
  EXPECT_EQ(sent_to(join("d", 0)), 1U);
  rooms.leave("a", away->id);
  EXPECT_TRUE(seated(join("d", 2))) << "loops 1 and 2 are both empty: the member's own wins";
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
