/*
 * Recognises the common msg frame with a hand-written scanner and returns views into the caller's
 * text rather than copies. Scanner holds the cursor, and each of its steps skips JSON whitespace
 * first. scan_plain_msg walks the object's members one at a time and gives nullopt as soon as the
 * frame leaves the narrow form.
 */
#include "plain_msg.hpp"

namespace relay {

namespace {

struct Scanner {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek() const { return text[at]; }

  void skip_space() {
    while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at;
  }

  bool take(char c) {
    skip_space();
    if (done() || peek() != c) return false;
    ++at;
    return true;
  }

  bool take_word(std::string_view word) {
    skip_space();
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  // A string's raw contents. Fails on what JSON forbids and on \u escapes (left to the full parser);
  // `escaped` tells whether the raw text differs from the value.
  bool string(std::string_view& raw, bool& escaped) {
    if (!take('"')) return false;
    const std::size_t start = at;
    escaped = false;
    while (!done()) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        raw = text.substr(start, at - start);
        ++at;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        // A backslash as the last byte leaves the string unterminated.
        if (at + 1 >= text.size()) return false;
        switch (text[at + 1]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          default:
            return false;
        }
        escaped = true;
        at += 2;
        continue;
      }
      ++at;
    }
    return false;
  }
};

}  // namespace

std::optional<PlainMsg> scan_plain_msg(std::string_view text) {
  Scanner s{text};
  if (!s.take('{')) return std::nullopt;
  std::optional<std::string_view> t;
  std::optional<std::string_view> d;
  std::string_view to;
  do {
    std::string_view key;
    bool key_escaped = false;
    // Escaped keys are refused, so a key matches "t", "d" or "to" only when it is written exactly
    // that way.
    if (!s.string(key, key_escaped) || key_escaped || !s.take(':')) return std::nullopt;
    std::string_view value;
    bool escaped = false;
    const bool is_null = s.take_word("null");
    // Every value must be a string or null; a number, list or object, even under an unknown key,
    // sends the frame to the full parser.
    if (!is_null && !s.string(value, escaped)) return std::nullopt;
    // As with the full parser, the last of two equal keys holds.
    if (key == "t") {
      if (is_null || escaped) return std::nullopt;
      t = value;
    } else if (key == "d") {
      if (is_null) return std::nullopt;
      d = value;
    } else if (key == "to") {
      // An escaped id would differ from its raw text, so only a raw one can be compared with
      // member ids.
      if (escaped) return std::nullopt;
      to = value;
    }
  } while (s.take(','));
  if (!s.take('}')) return std::nullopt;
  s.skip_space();
  // A missing t compares unequal to "msg", so a frame without t fails here too.
  if (!s.done() || t != "msg" || !d) return std::nullopt;
  return PlainMsg{*d, to};
}

}  // namespace relay
