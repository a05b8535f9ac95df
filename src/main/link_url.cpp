/*
 * Parses a link text as an absolute URL of a scheme without special rules and builds its
 * serialised form. serialise_url trims the text, drops tabs and line breaks, reads the scheme, and
 * cuts off the fragment at the first "#" and then the query at the first "?". The head goes to
 * parse_authority (and through it parse_host and ipv6_host) when it starts with "//", to
 * parse_path when it starts with "/", or is kept as an opaque path. Each part is percent-encoded
 * with its own set by append_encoded. No state is shared.
 */
#include "main/link_url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vesk::links {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only A to Z are folded and every other byte is kept, so "%2E" becomes "%2e" and bytes above 0x7f
// are untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The percent-encode sets, each holding the ones before it but for userinfo's, which holds path's.
enum class Encode { c0, fragment, query, path, userinfo };

// Any byte below 0x20 or above 0x7e is encoded in every set, so DEL and each byte of a multi-byte
// UTF-8 character are written as "%XX" one by one. The last return is reached only for a value
// outside the enum.
bool encoded(unsigned char c, Encode set) {
  if (c < 0x20 || c > 0x7e) return true;
  const auto among = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case Encode::c0:
      return false;
    case Encode::fragment:
      return among(" \"<>`");
    case Encode::query:
      return among(" \"#<>");
    case Encode::path:
      return among(" \"#<>?`{}");
    case Encode::userinfo:
      return among(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, Encode set) {
  // Upper-case digits: byte 0xE9 gives c >> 4 = 14, so 'E', and c & 15 = 9, so "%E9". A '%'
  // already in the text is not in any set, so "%41" stays as written.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (encoded(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// The match is exact, so the scheme must already be lower case, as serialise_url makes it.
bool special(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == s) return true;
  }
  return false;
}

// "[" address "]" in the standard's form: lower-case hexadecimal, the first longest run of two or
// more zero pieces written as "::".
std::optional<std::string> ipv6_host(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  // Anything but 1 from inet_pton means the text is not an IPv6 address, and the whole host is
  // refused.
  if (::inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i)
    pieces[i] = (static_cast<unsigned>(bytes[2 * i]) << 8U) | bytes[2 * i + 1];
  std::size_t run_at = 8;
  // run_at = 8 marks "no run", and run_len starts at 1 so only runs of two or more zero pieces
  // count; the strict > keeps the first of two equal runs. For 1:0:0:2:0:0:0:3 the runs are 2 long
  // at 1 and 3 long at 4, so run_at = 4 and run_len = 3.
  std::size_t run_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > run_len) {
      run_at = i;
      run_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == run_at) {
      // At piece 0 both colons are written here; elsewhere the piece before has already added one.
      // A run to the end stops the loop, so 1 followed by seven zero pieces gives "[1::]" and all
      // zeros give "[::]".
      out += i == 0 ? "::" : ":";
      i += run_len - 1;
      continue;
    }
    std::string piece;
    // Digits are built from the lowest up without leading zeros, and a zero piece still gives "0":
    // 0x0a0b becomes "a0b".
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4U)
      piece.insert(piece.begin(), kHex[v & 15U]);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// A host of a scheme without special rules: an IPv6 address in brackets, or an opaque host.
std::optional<std::string> parse_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    return ipv6_host(host.substr(1, host.size() - 2));
  }
  // The length 17 is given so that the leading NUL is part of the set; a view built from the
  // literal alone would end before it. An empty host passes and gives an empty host.
  constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  if (host.find_first_of(kForbidden) != std::string_view::npos) return std::nullopt;
  std::string out;
  append_encoded(out, host, Encode::c0);
  return out;
}

// "//" and the authority, serialised: userinfo, host and port; none when it does not parse.
std::optional<std::string> parse_authority(std::string_view authority) {
  std::string out = "//";
  // The last '@' ends the userinfo, so in "a@b@host" the user is "a@b", written "a%40b".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    std::string user;
    std::string password;
    append_encoded(user, userinfo.substr(0, colon), Encode::userinfo);
    if (colon != std::string_view::npos)
      append_encoded(password, userinfo.substr(colon + 1), Encode::userinfo);
    authority.remove_prefix(at + 1);
    // "user@" with nothing after it has no host and is refused.
    if (authority.empty()) return std::nullopt;
    // An empty userinfo such as "@host" leaves no "@" in the result.
    if (!user.empty() || !password.empty()) out += user + (password.empty() ? "" : ":" + password) + "@";
  }
  // The port follows the first colon outside brackets.
  std::size_t colon = std::string_view::npos;
  bool bracketed = false;
  // Colons inside an IPv6 address are skipped; the loop stops at the first colon outside brackets.
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') bracketed = true;
    if (authority[i] == ']') bracketed = false;
    if (authority[i] == ':' && !bracketed) colon = i;
  }
  const std::string_view host_text = authority.substr(0, colon);
  // ":80" without a host is refused, while an empty authority without a port gives just "//".
  if (colon != std::string_view::npos && host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  out += *host;
  // "host:" with nothing after the colon writes no port. The bound is tested after each digit, so
  // the value never passes 65535 * 10 + 9, and "0080" is written as "80".
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    std::uint32_t port = 0;
    for (const char c : authority.substr(colon + 1)) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    out += ':' + std::to_string(port);
  }
  return out;
}

bool single_dot(std::string_view segment) {
  const std::string s = ascii_lower(segment);
  return s == "." || s == "%2e";
}

bool double_dot(std::string_view segment) {
  const std::string s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// A path that begins with "/": its segments, encoded, with "." and ".." resolved.
std::vector<std::string> parse_path(std::string_view path) {
  std::vector<std::string> segments;
  // The caller passes a path that starts with "/"; the prefix is dropped so the first segment
  // reads from after it.
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    std::string segment;
    append_encoded(segment, path.substr(0, slash), Encode::path);
    // ".." removes the previous segment (nothing at the root) and, as the last segment, leaves an
    // empty one so the path keeps its final slash: "/a/b/.." gives "a", "b", then "a", then "a"
    // and "", written "/a/". A "." in the middle is simply left out.
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) return segments;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::string> serialise_url(std::string_view text) {
  // Blanks and controls around the text go, and tabs and line breaks anywhere in it.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  // The scheme must begin with an ASCII letter; an empty text or one of only blanks is refused
  // here.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < input.size() && (is_alpha(input[end]) || is_digit(input[end]) || input[end] == '+' ||
                                input[end] == '-' || input[end] == '.')) {
    ++end;
  }
  // Text without a colon after the scheme characters, such as "vesk-chat" alone or "a b:", is
  // refused.
  if (end == input.size() || input[end] != ':') return std::nullopt;
  std::string out = ascii_lower(std::string_view(input).substr(0, end));
  if (special(out)) return std::nullopt;
  out += ':';

  std::string_view rest = std::string_view(input).substr(end + 1);
  const auto hash = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, hash);
  const auto question = before_fragment.find('?');
  std::string_view head = before_fragment.substr(0, question);

  // The authority runs from after "//" to the first "/" of the head; the query and fragment are
  // already cut off.
  if (head.starts_with("//")) {
    head.remove_prefix(2);
    const auto slash = head.find('/');
    auto authority = parse_authority(head.substr(0, slash));
    if (!authority) return std::nullopt;
    out += *authority;
    if (slash != std::string_view::npos) {
      for (const auto& segment : parse_path(head.substr(slash))) out += '/' + segment;
    }
  } else if (head.starts_with('/')) {
    const auto segments = parse_path(head);
    // Without a host, a path that begins with an empty segment would read as one.
    if (segments.size() > 1 && segments.front().empty()) out += "/.";
    for (const auto& segment : segments) out += '/' + segment;
  } else {
    // An opaque path has no dot segments resolved, and only controls and non-ASCII bytes are
    // encoded.
    append_encoded(out, head, Encode::c0);
  }
  // The "?" is kept even when the query is empty: "x:a?" stays "x:a?".
  if (question != std::string_view::npos) {
    out += '?';
    append_encoded(out, before_fragment.substr(question + 1), Encode::query);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    append_encoded(out, rest.substr(hash + 1), Encode::fragment);
  }
  return out;
}

}  // namespace vesk::links
