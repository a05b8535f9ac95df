#include "main/links.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace vesk::links {
namespace {

// The prefix is formed from the scheme each time so that both stay one fact.
std::string link_prefix() {
  std::string prefix(kScheme);
  prefix += ':';
  return prefix;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of a URL scheme at the start of `text` (letters, then letters, digits, "+", "-", "."),
// followed by ":"; 0 when there is none.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

// The URL parser's first steps: outer C0 controls and blanks go, tabs and line breaks inside go,
// the scheme is lower-cased. None when the text has no scheme (no base URL to resolve against).
std::optional<std::string> normal_url(std::string_view text) {
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && outer(text.front())) text.remove_prefix(1);
  while (!text.empty() && outer(text.back())) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  std::size_t n = scheme_length(url);
  if (n == 0) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (url[i] >= 'A' && url[i] <= 'Z') url[i] = static_cast<char>(url[i] - 'A' + 'a');
  }
  return url;
}

}  // namespace

bool is_app_link(std::string_view link) {
  return link.size() <= kMaxLinkBytes && link.starts_with(link_prefix());
}

bool accept_link(Pending& pending, std::string_view link) {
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
  if (args.size() != 2 || !args[1].starts_with(link_prefix())) return std::nullopt;
  return args[1];
}

std::optional<std::vector<std::string>> links_in_payload(std::string_view payload) {
  auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    auto url = normal_url(item.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    links.push_back(std::move(*url));
  }
  return links;
}

}  // namespace vesk::links
