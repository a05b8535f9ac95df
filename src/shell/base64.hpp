// Base64 for bridge bodies and served assets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nothing on any other character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vesk::shell
