/*
 * Tests register_url_scheme against a throwaway home: SetUp makes a fresh temporary folder and
 * points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME below it, and TearDown deletes the whole tree.
 * Each test registers a handler and reads back the desktop entry and mimeapps.list. The tests
 * compare whole texts or single lines, check that other choices in mimeapps.list survive, that a
 * repeat run changes nothing, and that the HOME fallbacks are used when the XDG variables are
 * unset.
 */
#include "shell/url_scheme.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using vesk::shell::register_url_scheme;
using vesk::shell::SchemeHandler;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so a missing
// file fails the comparison instead of throwing.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so after the call tmpl holds the created folder's
    // path; the ASSERT stops the test before that path is used.
    char tmpl[] = "/tmp/vesk-scheme-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The home, data and config folders are not created here, so the tests also show that
    // registration makes the folders it writes into.
    root_ = tmpl;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  SchemeHandler handler(const std::string& program) {
    // Only the program path differs between handlers; the other three fields are fixed and show up
    // as the MimeType, the file name and Name=.
    return {"vesk-chat", program, "vesk-chat.desktop", "vesk chat"};
  }
  fs::path entry() const { return root_ / "data" / "applications" / "vesk-chat.desktop"; }
  fs::path list() const { return root_ / "config" / "mimeapps.list"; }
  fs::path root_;
};

TEST_F(Scheme, WritesTheEntryAndTheDefaultHandler) {
  // The blank in the path forces quotes around Exec, and %u is where the launcher puts the opened
  // address.
  auto done = register_url_scheme(handler("/opt/vesk chat/bin/vesk-chat"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_all(entry()),
            "[Desktop Entry]\nType=Application\nName=vesk chat\n"
            "Exec=\"/opt/vesk chat/bin/vesk-chat\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/vesk-chat;\n");
  EXPECT_EQ(read_all(list()), "[Default Applications]\nx-scheme-handler/vesk-chat=vesk-chat.desktop\n");
}

TEST_F(Scheme, ProgramPathIsOneArgument) {
  struct Case {
    std::string program;
    std::string exec;
  };
  const std::vector<Case> cases = {
      // Plain paths stay bare, so that launchers which split on blanks read them too.
      {"/usr/lib/vesk-chat/vesk-chat", "Exec=/usr/lib/vesk-chat/vesk-chat %u"},
      {"/opt/100%/vesk-chat", "Exec=/opt/100%%/vesk-chat %u"},
      // Inside quotes '"', '`', '$' and '\' are escaped, then '\' again as a string value.
      {"/opt/a$b\\c%d`e\"f/vesk-chat", "Exec=\"/opt/a\\\\$b\\\\\\\\c%%d\\\\`e\\\\\"f/vesk-chat\" %u"},
      {"/home/a b/it's/vesk-chat", "Exec=\"/home/a b/it's/vesk-chat\" %u"},
  };
  // Every case overwrites the same entry file; the expected line is matched with a newline on each
  // side so a prefix of a longer Exec line cannot pass.
  for (const auto& c : cases) {
    ASSERT_TRUE(register_url_scheme(handler(c.program)));
    auto text = read_all(entry());
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
  }
  // A line break in the path and a relative path are both refused.
  EXPECT_FALSE(register_url_scheme(handler("/opt/line\nbreak/vesk-chat")));
  EXPECT_FALSE(register_url_scheme(handler("bin/vesk-chat")));
}

TEST_F(Scheme, KeepsTheUsersOtherChoices) {
  fs::create_directories(list().parent_path());
  std::ofstream(list()) << "[Added Associations]\ntext/html=browser.desktop;\n\n"
                           "[Default Applications]\ntext/html=browser.desktop\n"
                           "x-scheme-handler/vesk-chat=old.desktop\n\n"
                           "[Removed Associations]\nimage/png=viewer.desktop;\n";
  // Only the existing x-scheme-handler/vesk-chat line is rewritten; every other section, key and
  // blank line is kept in place.
  ASSERT_TRUE(register_url_scheme(handler("/usr/bin/vesk-chat")));
  EXPECT_EQ(read_all(list()),
            "[Added Associations]\ntext/html=browser.desktop;\n\n"
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/vesk-chat=vesk-chat.desktop\n\n"
            "[Removed Associations]\nimage/png=viewer.desktop;\n");

  // Here the default section has no entry for the scheme, so the new line goes after the section's
  // last key and before the blank line that precedes the next section.
  std::ofstream(list()) << "[Default Applications]\ntext/html=browser.desktop\n\n[Added Associations]\n";
  ASSERT_TRUE(register_url_scheme(handler("/usr/bin/vesk-chat")));
  EXPECT_EQ(read_all(list()),
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/vesk-chat=vesk-chat.desktop\n\n[Added Associations]\n");

  // Every start registers again; a second run changes nothing.
  auto before = read_all(list());
  // Registering again with the same program must leave the file byte for byte unchanged.
  ASSERT_TRUE(register_url_scheme(handler("/usr/bin/vesk-chat")));
  EXPECT_EQ(read_all(list()), before);
}

// With both XDG variables unset the paths fall back to HOME/.local/share and HOME/.config.
TEST_F(Scheme, DefaultFoldersUnderHome) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(register_url_scheme(handler("/usr/bin/vesk-chat")));
  EXPECT_TRUE(fs::exists(root_ / "home" / ".local" / "share" / "applications" / "vesk-chat.desktop"));
  EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "mimeapps.list"));
}

}  // namespace
