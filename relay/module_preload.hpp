#pragma once
// The module graph of the page, read once when the relay starts, so that the page's first answer can
// name every module that its entry module reaches and the browser fetches them all at once.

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

// A Link header value that preloads `targets` as modules; empty for none.
std::string preload_links(const std::vector<std::string>& targets);

}  // namespace relay
