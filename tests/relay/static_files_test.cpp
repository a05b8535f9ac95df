/*
 * Checks that resolve_static maps a request target to a regular file under a canonical web folder
 * and refuses everything else, and that content_type picks a media type from a file name. The
 * fixture builds a fresh tree for each test in the temporary folder: a secret folder beside the
 * web folder, a dotfile, and two symbolic links, one pointing inside the web folder and one
 * pointing out of it. Every case compares the result with root_ joined to the expected relative
 * path.
 */
#include "static_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

using relay::resolve_static;

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and remove_all first clears a tree left
    // behind by a run that never reached TearDown.
    base_ = fs::temp_directory_path() / ("relay-static-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "web/js");
    fs::create_directories(base_ / "secret");
    write(base_ / "web/index.html");
    write(base_ / "web/js/main.js");
    write(base_ / "web/.hidden");
    write(base_ / "secret/key.txt");
    fs::create_symlink(base_ / "secret/key.txt", base_ / "web/leak.txt");
    fs::create_symlink(base_ / "web/js/main.js", base_ / "web/alias.js");
    // Made canonical so that root_ / file compares equal to what resolve_static returns, even when
    // the temporary folder is itself reached through a link.
    root_ = fs::canonical(base_ / "web");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path base_;
  fs::path root_;
};

TEST_F(StaticFiles, ServesOnlyRegularFilesInsideTheFolder) {
  struct Case {
    const char* target;
    const char* file;  // relative to the folder; nullptr: refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/js/main.js", "js/main.js"},
      {"/js/main.js?v=3", "js/main.js"},
      {"/js/%6dain.js", "js/main.js"},
      {"/alias.js", "js/main.js"},  // a link that stays inside is fine
      {"/js", nullptr},             // a folder
      {"/missing.js", nullptr},
      {"/../secret/key.txt", nullptr},
      {"/js/../../secret/key.txt", nullptr},
      {"/%2e%2e/secret/key.txt", nullptr},
      {"/js%2f..%2f..%2fsecret/key.txt", nullptr},
      {"/..%5csecret%5ckey.txt", nullptr},
      {"/leak.txt", nullptr},  // a link that leads out
      {"/.hidden", nullptr},
      {"/js//main.js", nullptr},
      {"/index.html%00.js", nullptr},
      {"/%zz", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
      {"http://other/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = resolve_static(root_, c.target);
    if (c.file == nullptr) {
      // The message after EXPECT_FALSE is built only when the expectation fails, which is exactly
      // when got holds a path, so dereferencing it there is defined.
      EXPECT_FALSE(got.has_value()) << c.target << " gave " << got->string();
    } else {
      ASSERT_TRUE(got.has_value()) << c.target;
      EXPECT_EQ(*got, root_ / c.file) << c.target;
    }
  }
}

TEST(ContentType, ModulesAreJavaScript) {
  // A folder part such as a/ does not change the type, and a name with no extension falls to
  // application/octet-stream.
  EXPECT_EQ(relay::content_type("a/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(relay::content_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(relay::content_type("app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(relay::content_type("favicon.svg"), "image/svg+xml");
  EXPECT_EQ(relay::content_type("blob"), "application/octet-stream");
}
