#pragma once
// What the relay reads from the header lists of a request for a file.

#include <string_view>

namespace relay {

enum class Encoding { identity, gzip, br };

// br when the client takes it, else gzip, else none. A coding with q=0 is refused, "*" names every
// coding not listed by name.
Encoding choose_encoding(std::string_view accept_encoding);

// Whether an If-None-Match list names `etag` (a quoted entity tag), by the weak comparison that the
// header asks for; "*" names any.
bool none_match_names(std::string_view if_none_match, std::string_view etag);

}  // namespace relay
