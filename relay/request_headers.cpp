/*
 * Reads two request headers over string views, without copying: Accept-Encoding, to choose the
 * coding of a cached file, and If-None-Match, to tell whether the client already holds the current
 * entity tag. List elements are split at commas and parameters at semicolons; spaces and tabs are
 * trimmed, and coding names are compared without regard to case.
 */
#include "request_headers.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace relay {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_word(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether a weight ("0", "0.5", "1.000") is above zero; a weight that does not parse counts as given.
bool weight_above_zero(std::string_view q) {
  // Only a weight that starts with 0 can be zero, and then only if no later digit is nonzero:
  // "0.000" gives false, "0.5" gives true.
  if (q.empty() || q.front() != '0') return true;
  return q.find_first_of("123456789") != std::string_view::npos;
}

// The weight of one element of the list ("br;q=0.8"): nullopt for another coding than `name`.
std::optional<bool> accepts(std::string_view element, std::string_view name) {
  const auto semicolon = element.find(';');
  if (!same_word(trim(element.substr(0, semicolon)), name)) return std::nullopt;
  if (semicolon == std::string_view::npos) return true;
  std::string_view params = element.substr(semicolon + 1);
  while (!params.empty()) {
    const auto next = params.find(';');
    const auto param = trim(params.substr(0, next));
    // The first q parameter decides; an element with none, such as "br", is accepted.
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
      return weight_above_zero(trim(param.substr(2)));
    params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
  }
  return true;
}

bool takes(std::string_view list, std::string_view name) {
  std::optional<bool> named;
  std::optional<bool> any;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto element = list.substr(0, comma);
    // Only the first element that names the coding counts, and a named coding outranks "*": for
    // "gzip;q=0, *" gzip is refused but br is taken. An empty list takes nothing.
    if (!named) named = accepts(element, name);
    if (!any) any = accepts(element, "*");
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return named.value_or(any.value_or(false));
}

}  // namespace

Encoding choose_encoding(std::string_view accept_encoding) {
  if (takes(accept_encoding, "br")) return Encoding::br;
  if (takes(accept_encoding, "gzip") || takes(accept_encoding, "x-gzip")) return Encoding::gzip;
  return Encoding::identity;
}

bool none_match_names(std::string_view if_none_match, std::string_view etag) {
  std::string_view rest = trim(if_none_match);
  if (rest == "*") return true;
  while (!rest.empty()) {
    if (rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t') {
      rest.remove_prefix(1);
      continue;
    }
    // W/ is dropped from the list's tags and from `etag` alike, so the weak and strong forms of
    // one tag match.
    if (rest.substr(0, 2) == "W/") rest.remove_prefix(2);
    if (rest.empty() || rest.front() != '"') return false;  // not a list of entity tags
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    const auto weak = [](std::string_view tag) { return tag.substr(0, 2) == "W/" ? tag.substr(2) : tag; };
    if (rest.substr(0, close + 1) == weak(etag)) return true;
    rest.remove_prefix(close + 1);
  }
  return false;
}

}  // namespace relay
