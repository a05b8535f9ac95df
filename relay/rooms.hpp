#pragma once
// Rooms: connections grouped by the room id of their join, and the forwarding rules between them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace relay {

using Frame = std::shared_ptr<const std::string>;

// One connection as the rooms see it. `deliver` may be called from any thread and must not block:
// it only queues the frame.
class Member {
 public:
  virtual ~Member() = default;
  virtual void deliver(Frame frame) = 0;
};

inline constexpr std::size_t kRoomCapacity = 16;

// The members of one room. It has its own lock, so that forwarding in one room never waits for
// another room or for joins elsewhere. A room is kept on one event loop, whose members it reaches
// without a hand-off to another thread.
class Room {
 public:
  // To `to` alone when not empty (and in the room), else to every other member; never back to the
  // sender.
  void forward(std::string_view from, std::string_view to, const Frame& frame) const;

 private:
  friend class Rooms;
  struct Entry {
    std::string id;
    std::weak_ptr<Member> member;
    std::size_t loop;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t loop_ = 0;  // set when the room is made
};

// A member's place in a room: what it forwards through, and the id the others know it by.
struct Seat {
  std::shared_ptr<Room> room;
  std::string id;
};

struct Full {};
// The room is kept on another loop: the member should go there and join again.
struct GoTo {
  std::size_t loop;
};
using Joined = std::variant<Seat, GoTo, Full>;

class Rooms {
 public:
  explicit Rooms(std::size_t loops = 1);

  // For a member on loop `here`: adds it and tells it and the others, unless the room is full or,
  // with `may_move`, kept on another loop. A new room is kept on the loop with the fewest members,
  // `here` among equals.
  Joined join(const std::string& room, const std::shared_ptr<Member>& member, std::size_t here = 0,
              bool may_move = false);
  void leave(const std::string& room, const std::string& id);

  std::size_t room_count() const;

 private:
  std::string fresh_id(const std::vector<Room::Entry>& taken);
  std::size_t quietest_loop(std::size_t here) const;

  // Guards the map, the counts and the random source; taken before a room's own lock, never after it.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::vector<std::size_t> seated_;  // members per loop
  std::mt19937_64 random_{std::random_device{}()};
};

// The relay's frames as texts.
std::string welcome_frame(const std::string& id, const std::vector<std::string>& peers);
std::string join_frame(const std::string& id);
std::string leave_frame(const std::string& id);
std::string error_frame(const std::string& code);
std::string msg_frame(std::string_view from, std::string_view data);
// The same from `data` as it stood in the sender's frame, between its quotes, escapes and all.
std::string msg_frame_escaped(std::string_view from, std::string_view escaped_data);

}  // namespace relay
