// Permission requests of the web view and the three answers the host can give.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk::shell {

enum class PermissionKind : std::uint8_t {
  microphone = 0,
  camera = 1,
  geolocation = 2,
  notifications = 3,
  clipboard_read = 4,
  midi_sysex = 6,
  other_sensors = 7,
  local_fonts = 9,
  window_management = 10,
  multiple_downloads = 12,
  file_read_write = 13,
  autoplay = 14,
  other = 15,
};

// allow grants without a prompt, deny refuses, fallback leaves chromium's own handling (its prompt).
enum class PermissionAnswer : std::uint8_t { allow = 0, deny = 1, fallback = 2 };

// The kinds the shell decides ahead, with the name of each in the web's permission descriptors.
struct PermissionName {
  PermissionKind kind;
  std::string_view descriptor;
};
inline constexpr std::array<PermissionName, 7> kDecidableKinds{{
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::notifications, "notifications"},
    {PermissionKind::clipboard_read, "clipboard-read"},
    {PermissionKind::other_sensors, "accelerometer"},
    {PermissionKind::local_fonts, "local-fonts"},
}};

}  // namespace vesk::shell
