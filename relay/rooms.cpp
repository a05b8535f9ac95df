/*
 * Keeps the relay's rooms and the members seated in each, and builds the text frames sent to them.
 * Rooms maps room names to Room objects and counts seated members per event loop. join and leave
 * take its lock first and then the room's own, in that order. Room::forward takes only the room's
 * lock to hand one frame to the others.
 */
#include "rooms.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

namespace relay {

namespace {

void send(const std::weak_ptr<Member>& weak, const Frame& frame) {
  if (auto member = weak.lock()) member->deliver(frame);
}

// Appends `text` as a JSON string. The text is valid UTF-8
// (it came out of a parsed frame), so only quotes, backslashes and control characters need care.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that need no escape are copied in one append when an escaped byte or the end is
  // reached; bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

}  // namespace

std::string Rooms::fresh_id(const std::vector<Room::Entry>& taken) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (;;) {
    std::uint64_t bits = random_();
    std::string id;
    // Ten base-36 digits are taken from the low end of one random draw; an id already used in the
    // room is discarded and a new one is drawn.
    for (int i = 0; i < 10; ++i, bits /= 36) id += kDigits[bits % 36];
    const bool used =
        std::any_of(taken.begin(), taken.end(), [&](const Room::Entry& e) { return e.id == id; });
    if (!used) return id;
  }
}

// At least one counter is kept, so join can clamp `here` to seated_.size() - 1 without underflow.
Rooms::Rooms(std::size_t loops) : seated_(std::max<std::size_t>(loops, 1), 0) {}

std::size_t Rooms::quietest_loop(std::size_t here) const {
  // Ties keep the caller's loop: with counts {3, 1, 1} and here 2, loop 1 is not strictly quieter,
  // so 2 is returned.
  std::size_t best = here;
  for (std::size_t i = 0; i < seated_.size(); ++i)
    if (seated_[i] < seated_[best]) best = i;
  return best;
}

Joined Rooms::join(const std::string& room, const std::shared_ptr<Member>& member, std::size_t here,
                   bool may_move) {
  const std::lock_guard lock(mutex_);
  here = std::min(here, seated_.size() - 1);
  const auto found = rooms_.find(room);
  // A room that does not exist yet belongs on the quietest loop, and the member is sent there
  // before any room is created; an existing room keeps the loop that made it.
  if (found == rooms_.end() && may_move) {
    const auto loop = quietest_loop(here);
    if (loop != here) return GoTo{loop};
  }
  auto& slot = found != rooms_.end() ? found->second : rooms_[room];
  if (!slot) {
    slot = std::make_shared<Room>();
    slot->loop_ = here;
  }
  const std::lock_guard room_lock(slot->mutex_);
  auto& entries = slot->entries_;
  // The capacity check comes before the redirect, so a full room is refused on any loop.
  if (entries.size() >= kRoomCapacity) return Full{};
  if (may_move && slot->loop_ != here) return GoTo{slot->loop_};
  std::string id = fresh_id(entries);
  std::vector<std::string> peers;
  peers.reserve(entries.size());
  for (const auto& e : entries) peers.push_back(e.id);
  // The welcome is queued before any frame of the others can reach the newcomer.
  member->deliver(std::make_shared<const std::string>(welcome_frame(id, peers)));
  const auto joined = std::make_shared<const std::string>(join_frame(id));
  for (const auto& e : entries) send(e.member, joined);
  // The newcomer is added only after the join frame went out, so it is never told of its own
  // arrival.
  entries.push_back({id, member, here});
  ++seated_[here];
  return Seat{slot, std::move(id)};
}

void Rooms::leave(const std::string& room, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  const auto room_ptr = it->second;  // keeps the room, and so its lock, alive past the erase below
  const std::lock_guard room_lock(room_ptr->mutex_);
  auto& entries = room_ptr->entries_;
  const auto gone =
      std::find_if(entries.begin(), entries.end(), [&](const Room::Entry& e) { return e.id == id; });
  if (gone == entries.end()) return;
  // The seat is taken off the loop recorded at join, not the caller's.
  --seated_[gone->loop];
  entries.erase(gone);
  // When the last member leaves, the room is erased and no leave frame is built, since no one
  // would receive it.
  if (entries.empty()) {
    rooms_.erase(it);
    return;
  }
  const auto left = std::make_shared<const std::string>(leave_frame(id));
  for (const auto& e : entries) send(e.member, left);
}

void Room::forward(std::string_view from, std::string_view to, const Frame& frame) const {
  const std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    // The sender never gets its own frame back; a non-empty `to` narrows delivery to that one id.
    if (e.id == from) continue;
    if (!to.empty() && e.id != to) continue;
    send(e.member, frame);
  }
}

std::size_t Rooms::room_count() const {
  const std::lock_guard lock(mutex_);
  return rooms_.size();
}

std::string welcome_frame(const std::string& id, const std::vector<std::string>& peers) {
  return nlohmann::json{{"t", "welcome"}, {"id", id}, {"peers", peers}}.dump();
}
std::string join_frame(const std::string& id) {
  return nlohmann::json{{"t", "join"}, {"id", id}}.dump();
}
std::string leave_frame(const std::string& id) {
  return nlohmann::json{{"t", "leave"}, {"id", id}}.dump();
}
std::string error_frame(const std::string& code) {
  return nlohmann::json{{"t", "error"}, {"code", code}}.dump();
}
// Written by hand: they are built once per forwarded frame, and the library's writer was a tenth of
// the relay's time.
std::string msg_frame(std::string_view from, std::string_view data) {
  std::string out;
  out.reserve(data.size() + from.size() + 32);
  out += R"({"t":"msg","from":)";
  append_json_string(out, from);
  out += R"(,"d":)";
  append_json_string(out, data);
  out += '}';
  return out;
}

// `escaped_data` goes between the quotes as it is, so it must already be valid JSON string
// content, such as the raw d that scan_plain_msg returns.
std::string msg_frame_escaped(std::string_view from, std::string_view escaped_data) {
  std::string out;
  out.reserve(escaped_data.size() + from.size() + 32);
  out += R"({"t":"msg","from":)";
  append_json_string(out, from);
  out += R"(,"d":")";
  out += escaped_data;
  out += R"("})";
  return out;
}

}  // namespace relay
