#pragma once
// The module graph of the page, read once when the relay starts, so that the page's first answer can
// name its style sheets and every module that its entry module reaches, and the browser fetches them all
// at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The static imports of a module's text, as written ("./ui.js").
std::vector<std::string> static_imports(std::string_view source);

// The targets ("/js/ui.js") of the modules that `entry` reaches through static imports, itself first,
// in the order a breadth-first walk meets them; only files of `root` (canonical).
std::vector<std::string> reached_modules(const std::filesystem::path& root, const std::string& entry);

// What a page's markup loads at start, as written: its style sheets and its module scripts.
struct PageLoads {
  std::vector<std::string> styles;
  std::vector<std::string> modules;
};
PageLoads page_loads(std::string_view html);

// A Link header value that preloads `styles` first (a module waits for them before it runs), then
// `modules`; empty for none.
std::string preload_links(const std::vector<std::string>& styles, const std::vector<std::string>& modules);

// The Link header for the page `index` (a file of `root`): its style sheets and the modules that its
// module scripts reach.
std::string page_preload(const std::filesystem::path& root, const std::filesystem::path& index);

}  // namespace relay
