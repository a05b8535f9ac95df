#include "main/links.hpp"

#include <system_error>

#include "main/link_url.hpp"

namespace vesk::links {
namespace {

// The prefix is formed from the scheme each time so that both stay one fact.
std::string link_prefix() {
  std::string prefix(kScheme);
  prefix += ':';
  return prefix;
}

}  // namespace

bool is_app_link(std::string_view link) {
  return link.size() <= kMaxLinkBytes && link.starts_with(link_prefix());
}

bool queue_link(Pending& pending, std::string_view link) {
  if (!is_app_link(link)) return false;
  try {
    std::lock_guard lock(pending.mutex_);
    if (pending.links_.size() < kMaxWaiting) pending.links_.emplace_back(link);
  } catch (const std::system_error&) {
    // The queue cannot be locked: the link is not kept, but the window is still raised.
  }
  return true;
}

std::vector<std::string> take_links(Pending& pending) {
  try {
    std::lock_guard lock(pending.mutex_);
    std::vector<std::string> taken;
    taken.reserve(pending.links_.size());
    for (auto& link : pending.links_) taken.push_back(std::move(link));
    pending.links_.clear();
    return taken;
  } catch (const std::system_error&) {
    return {};
  }
}

std::optional<std::string> link_in_args(std::span<const std::string> args) {
  if (args.size() != 2) return std::nullopt;
  auto url = serialise_url(args[1]);
  if (!url || !url->starts_with(link_prefix())) return std::nullopt;
  return url;
}

}  // namespace vesk::links
