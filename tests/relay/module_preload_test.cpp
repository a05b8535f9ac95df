/*
 * Tests how a preload header value is built from a page: static_imports takes the quoted names of
 * static imports and export-from lines, page_loads finds stylesheet links and module scripts in
 * markup, reached_modules walks imports breadth first inside a root folder, and page_preload joins
 * them. The folder tests build real files under the temporary directory, named by process id, and
 * remove them at the end.
 */
#include "module_preload.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(StaticImports, TheQuotedNamesOfStaticImportsOnly) {
  struct Case {
    const char* source;
    std::vector<std::string> want;
  };
  // Only static forms count: import() and a from that is a method or part of a longer word give
  // nothing, while a bare name is still returned here.
  const Case cases[] = {
      {"import { a } from './a.js';", {"./a.js"}},
      {"import './side.js'; export * from \"../b.js\";", {"./side.js", "../b.js"}},
      {"import {\n  a,\n  b,\n} from\n  './multi.js';", {"./multi.js"}},
      {"const m = import('./lazy.js');", {}},         // loaded when asked: not part of the start
      {"obj.from('./x.js'); fromage './y.js'", {}},   // a method and a longer word are not the keyword
      {"import x from 'bare-name';", {"bare-name"}},  // named, and left out when resolved
  };
  for (const auto& c : cases) EXPECT_EQ(relay::static_imports(c.source), c.want) << c.source;
}

TEST(PageLoads, StyleSheetsAndModuleScriptsOfTheMarkup) {
  // A link counts only when its rel is stylesheet, in either attribute order and either quote;
  // icon links, scripts without type module and data-rel are skipped.
  const auto loads = relay::page_loads(
      "<link rel=\"icon\" href=\"/favicon.svg\">\n<link rel=\"stylesheet\" href=\"/css/app.css\">\n"
      "<link href='/b.css' rel='stylesheet'><script src=\"/old.js\"></script>\n"
      "<script type=\"module\" src=\"/js/main.js\"></script><a data-rel=\"stylesheet\" href=\"/x.css\">");
  EXPECT_EQ(loads.styles, (std::vector<std::string>{"/css/app.css", "/b.css"}));
  EXPECT_EQ(loads.modules, (std::vector<std::string>{"/js/main.js"}));
}

TEST(ReachedModules, BreadthFirstFromTheEntryWithinTheFolderOnly) {
  auto root = fs::temp_directory_path() / ("relay-preload-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "js" / "sub");
  // Made canonical so the folder's paths compare equal to the resolved module paths.
  root = fs::canonical(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
  };
  write("js/main.js",
        "import './a.js'; import { b } from './sub/b.js'; import '../../outside.js'; import 'lib';");
  write("js/a.js", "import './sub/b.js'; import './missing.js';");
  write("js/sub/b.js", "import '../a.js'; import '/js/c.js';");  // a cycle, and a path from the root
  write("js/c.js", "export const c = 1;");
  // Order is first reached: a.js and sub/b.js from main.js, c.js only through b.js; the missing
  // file, the file outside, 'lib' and the cycle back to a.js add nothing.
  EXPECT_EQ(relay::reached_modules(root, "/js/main.js"),
            (std::vector<std::string>{"/js/main.js", "/js/a.js", "/js/sub/b.js", "/js/c.js"}));
  fs::remove_all(root);
}

TEST(PagePreload, StyleSheetsFirstThenEveryModuleOnce) {
  auto root = fs::temp_directory_path() / ("relay-page-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "js");
  fs::create_directories(root / "css");
  root = fs::canonical(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
  };
  write("index.html",
        "<script type=\"module\" src=\"/js/main.js\"></script><script type=\"module\" src=\"js/other.js\">"
        "</script><link rel=\"stylesheet\" href=\"/css/app.css\"><link rel=\"stylesheet\" "
        "href=\"/css/gone.css\">");
  write("css/app.css", "body {}");
  write("js/main.js", "import './shared.js';");
  write("js/other.js", "import './shared.js';");
  write("js/shared.js", "export {};");
  // Stylesheets lead though last in the markup, gone.css is dropped as it is not on disk, and
  // shared.js comes once, after the first entry reaching it.
  EXPECT_EQ(relay::page_preload(root, root / "index.html"),
            "</css/app.css>; rel=preload; as=style, </js/main.js>; rel=modulepreload, "
            "</js/shared.js>; rel=modulepreload, </js/other.js>; rel=modulepreload");
  // With no styles and no modules the value is empty.
  EXPECT_EQ(relay::preload_links({}, {}), "");
  fs::remove_all(root);
}
