/*
 * Strips chromium's kept zoom levels from a profile's Preferences: reads the JSON, erases the two
 * zoom keys under "partition", and writes the result beside the file before renaming it over. A
 * missing file, bad JSON, or no zoom keys all succeed without writing.
 */
#include "shell/zoom_levels.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::shell {

Result<void> forget_zoom_levels(const std::filesystem::path& profile) {
  const auto path = profile / "Default" / "Preferences";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  // Without exceptions, bad JSON parses to a discarded value, which the object check rejects.
  nlohmann::json prefs = nlohmann::json::parse(text.str(), nullptr, false);
  if (!prefs.is_object()) return {};
  const auto partition = prefs.find("partition");
  if (partition == prefs.end() || !partition->is_object()) return {};
  // Each erase returns 0 or 1, so 0 means neither key was there.
  const std::size_t erased =
      partition->erase("per_host_zoom_levels") + partition->erase("default_zoom_level");
  if (erased == 0) return {};

  // Written beside the file and renamed over it, so chromium never reads half of it.
  auto temp = path;
  temp += ".vesk-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // The replace handler writes bad UTF-8 as a replacement character instead of throwing.
    out << prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Closing before the check counts a failed flush as a failed write.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return err("cannot write " + temp.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return err("cannot replace " + path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace vesk::shell
