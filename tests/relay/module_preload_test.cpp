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

TEST(ReachedModules, BreadthFirstFromTheEntryWithinTheFolderOnly) {
  auto root = fs::temp_directory_path() / ("relay-preload-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "js" / "sub");
  root = fs::canonical(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
  };
  write("js/main.js",
        "import './a.js'; import { b } from './sub/b.js'; import '../../outside.js'; import 'lib';");
  write("js/a.js", "import './sub/b.js'; import './missing.js';");
  write("js/sub/b.js", "import '../a.js'; import '/js/c.js';");  // a cycle, and a path from the root
  write("js/c.js", "export const c = 1;");
  EXPECT_EQ(relay::reached_modules(root, "/js/main.js"),
            (std::vector<std::string>{"/js/main.js", "/js/a.js", "/js/sub/b.js", "/js/c.js"}));
  EXPECT_EQ(relay::preload_links({"/js/main.js", "/js/a.js"}),
            "</js/main.js>; rel=modulepreload, </js/a.js>; rel=modulepreload");
  EXPECT_EQ(relay::preload_links({}), "");
  fs::remove_all(root);
}
