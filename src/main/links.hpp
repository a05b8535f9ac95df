// The pending app-link queue: links that reached the program and wait for the page to take them.
// Link target `vesk_links`; include as "main/links.hpp".
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace vesk::links {

// The scheme the program registers; links are told by it.
inline constexpr std::string_view kScheme = config::kAppLinkScheme;
inline constexpr std::size_t kMaxWaiting = 8;
inline constexpr std::size_t kMaxLinkBytes = 2048;

// The script that tells the page links are waiting (a plain window event without data).
inline constexpr std::string_view kNudgeScript = "window.dispatchEvent(new Event('vesk-link'))";

// A lock around at most kMaxWaiting link texts, oldest first. Only queue_link (for accept_link) and
// take_links touch it.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  friend bool queue_link(Pending& pending, std::string_view link);
  friend std::vector<std::string> take_links(Pending& pending);

  std::mutex mutex_;
  std::vector<std::string> links_;
};

// True when the text begins with "vesk-chat:" exactly (case-sensitive) and is at most 2048 bytes.
bool is_app_link(std::string_view link);

// The queue's half of accept_link: offers one link to the queue. Answers whether the link passed the
// prefix and length test: when it did, accept_link brings the main window forward and runs
// kNudgeScript, also when the queue was full (the new link is then dropped, not the oldest). When it
// did not, nothing happened at all.
bool queue_link(Pending& pending, std::string_view link);

// Moves every waiting link out, oldest first, and leaves the queue empty. Answers an empty list
// when the queue cannot be locked.
std::vector<std::string> take_links(Pending& pending);

// The link a launch's argument list carries: the one argument after the program's path, when there is
// exactly one and it parses as a URL of our scheme (in any case), as the URL's serialisation (so the
// scheme in lower case); none otherwise. A launch that carries none still raises the window.
// queue_link still decides on the length of the serialisation.
std::optional<std::string> link_in_args(std::span<const std::string> args);

}  // namespace vesk::links
