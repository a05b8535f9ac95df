// App links read as URLs: the URL standard's parser for a scheme without special rules, which is
// what the program's own scheme is. Link target `vesk_links`; include as "main/link_url.hpp".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::links {

// The serialisation of `text` parsed as an absolute URL (scheme in lower case, the parts
// percent-encoded and the path's dot segments resolved as the standard says); none when it does not
// parse. Schemes with special rules (http, https, ws, wss, ftp, file) are not handled: none.
std::optional<std::string> serialise_url(std::string_view text);

}  // namespace vesk::links
