#pragma once
// Rooms: connections grouped by the room id of their join, and the forwarding rules between them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace relay {

using Frame = std::shared_ptr<const std::string>;

// One connection as the rooms see it. `deliver` must not block: it only queues the frame.
class Member {
 public:
  virtual ~Member() = default;
  virtual void deliver(Frame frame) = 0;
};

inline constexpr std::size_t kRoomCapacity = 16;

class Rooms {
 public:
  // Adds the member and tells it and the others; nothing when the room is full.
  std::optional<std::string> join(const std::string& room, const std::shared_ptr<Member>& member);
  void leave(const std::string& room, const std::string& id);
  // To `to` alone when given (and in the room), else to every other member; never back to the sender.
  void forward(const std::string& room, const std::string& from, const std::string* to,
               const std::string& data);

  std::size_t room_count() const;

 private:
  struct Entry {
    std::string id;
    std::weak_ptr<Member> member;
  };
  std::string fresh_id(const std::vector<Entry>& taken);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Entry>> rooms_;
  std::mt19937_64 random_{std::random_device{}()};
};

// The relay's frames as texts.
std::string welcome_frame(const std::string& id, const std::vector<std::string>& peers);
std::string join_frame(const std::string& id);
std::string leave_frame(const std::string& id);
std::string error_frame(const std::string& code);
std::string msg_frame(const std::string& from, const std::string& data);

}  // namespace relay
