/*
 * Builds a Link header value that preloads the page's stylesheets and every module reachable from
 * its entry scripts. page_preload reads index.html and takes stylesheet links and module scripts
 * out of its tags with a light text scan. It roots their paths at "/" and then follows each
 * module's static imports breadth-first through files resolved under the web root. Only targets
 * that resolve are kept, modules in first-seen order without repeats, and preload_links joins them
 * into comma-separated entries.
 */
#include "module_preload.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "static_files.hpp"

namespace relay {

namespace {

// Matches `word` only as a whole identifier: not after an identifier character or a dot, so
// "obj.from" is skipped, and not before an identifier character.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return false;
  const auto ident = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  if (at > 0 && (ident(text[at - 1]) || text[at - 1] == '.')) return false;
  return at + word.size() >= text.size() || !ident(text[at + word.size()]);
}

// The quoted text after `at` and blanks, if a quote comes next.
std::optional<std::string> quoted_after(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
  // The text runs to the next quote of the same kind, with no escapes considered.
  const auto end = text.find(text[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at + 1, end - at - 1));
}

// "./ui.js" from the module at "/js/main.js" is "/js/ui.js"; bare names and URLs are not files here.
std::optional<std::string> resolve_specifier(const std::string& from, const std::string& specifier) {
  // Only relative and root-based specifiers are followed; a bare name or a URL yields nothing.
  if (!specifier.starts_with("./") && !specifier.starts_with("../") && !specifier.starts_with("/"))
    return std::nullopt;
  const std::filesystem::path base =
      specifier.starts_with("/") ? std::filesystem::path("/") : std::filesystem::path(from).parent_path();
  const auto target = (base / specifier).lexically_normal().generic_string();
  // After normalizing, the target must stay rooted at "/"; anything beginning "/.." is refused.
  if (!target.starts_with("/") || target.starts_with("/..")) return std::nullopt;
  return target;
}

// The quoted value of `name` inside one tag's text, if it has one.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (auto at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // The name must follow a blank, so "data-rel" does not count as "rel".
    if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    auto next = at + name.size();
    while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next]))) ++next;
    // A name with no "=" after it is not this attribute; the search moves on to the next
    // occurrence.
    if (next >= tag.size() || tag[next] != '=') continue;
    return quoted_after(tag, next + 1);
  }
  return std::nullopt;
}

}  // namespace

PageLoads page_loads(std::string_view html) {
  PageLoads out;
  // Each "<" starts a tag that runs to the next ">"; when no ">" is left, the scan stops.
  for (auto open = html.find('<'); open != std::string_view::npos; open = html.find('<', open + 1)) {
    const auto close = html.find('>', open);
    if (close == std::string_view::npos) break;
    const auto tag = html.substr(open, close - open);
    // An optional compares equal only when present and equal, so a tag without rel, or with
    // rel="preload stylesheet", is not taken.
    if (tag.starts_with("<link") && attribute(tag, "rel") == "stylesheet") {
      if (auto href = attribute(tag, "href")) out.styles.push_back(std::move(*href));
    } else if (tag.starts_with("<script") && attribute(tag, "type") == "module") {
      if (auto src = attribute(tag, "src")) out.modules.push_back(std::move(*src));
    }
  }
  return out;
}

std::vector<std::string> static_imports(std::string_view source) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < source.size(); ++at) {
    std::optional<std::string> specifier;
    // Both "import x from './a.js'" and "import './a.js'" are caught. In the first, "import" is
    // followed by x, not a quote, so only "from" yields the specifier. A dynamic import("./x.js")
    // has a parenthesis before its quote and is not taken.
    if (word_at(source, at, "from"))
      specifier = quoted_after(source, at + 4);
    else if (word_at(source, at, "import"))
      specifier = quoted_after(source, at + 6);  // import './x.js'
    if (specifier) out.push_back(std::move(*specifier));
  }
  return out;
}

std::vector<std::string> reached_modules(const std::filesystem::path& root, const std::string& entry) {
  std::vector<std::string> order;
  // seen starts with the entry, so a cycle back to it, or any module imported twice, is queued
  // only once.
  std::set<std::string> seen{entry};
  std::deque<std::string> queue{entry};
  while (!queue.empty()) {
    const auto target = std::move(queue.front());
    queue.pop_front();
    const auto file = resolve_static(root, target);
    // A target that resolve_static does not find is left out, and its imports are not read.
    if (!file) continue;
    order.push_back(target);
    std::ifstream in(*file, std::ios::binary);
    // A file that fails to open reads as empty and adds no imports.
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& specifier : static_imports(source)) {
      const auto next = resolve_specifier(target, specifier);
      if (next && seen.insert(*next).second) queue.push_back(*next);
    }
  }
  return order;
}

std::string preload_links(const std::vector<std::string>& styles, const std::vector<std::string>& modules) {
  std::string out;
  const auto add = [&](const std::string& target, std::string_view kind) {
    if (!out.empty()) out += ", ";
    // Two stylesheets give "</a.css>; rel=preload; as=style, </b.css>; rel=preload; as=style", and
    // modules follow with "rel=modulepreload".
    out += "<" + target + ">; " + std::string(kind);
  };
  for (const auto& target : styles) add(target, "rel=preload; as=style");
  for (const auto& target : modules) add(target, "rel=modulepreload");
  return out;
}

std::string page_preload(const std::filesystem::path& root, const std::filesystem::path& index) {
  std::ifstream in(index, std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto loads = page_loads(html);
  // The page is at the root: what it names without a leading slash is from there too.
  for (auto* list : {&loads.styles, &loads.modules}) {
    for (auto& target : *list) {
      // "js/main.js" becomes "/js/main.js", the rooted form that resolve_specifier and the seen
      // set work with.
      if (!target.starts_with("/")) target.insert(0, "/");
    }
  }
  std::vector<std::string> modules;
  for (const auto& entry : loads.modules) {
    for (auto& target : reached_modules(root, entry)) {
      // Several entries can reach the same modules; a linear search keeps only the first position
      // of each.
      if (std::find(modules.begin(), modules.end(), target) == modules.end())
        modules.push_back(std::move(target));
    }
  }
  std::vector<std::string> styles;
  std::copy_if(loads.styles.begin(), loads.styles.end(), std::back_inserter(styles),
               [&](const std::string& target) { return resolve_static(root, target).has_value(); });
  return preload_links(styles, modules);
}

}  // namespace relay
