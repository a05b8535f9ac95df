#pragma once
// The msg frame in the form members send it, read without building a JSON tree: an object of string
// members (a null "to" allowed) whose strings use no \u escapes. Most frames are this and are read in
// one pass; anything else is left to the full parser, which then decides.

#include <optional>
#include <string_view>

namespace relay {

struct PlainMsg {
  std::string_view d;   // as sent: still escaped, without its quotes
  std::string_view to;  // empty: to every other member
};

std::optional<PlainMsg> scan_plain_msg(std::string_view text);

}  // namespace relay
