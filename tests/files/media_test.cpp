#include "files/media.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "files/folders.hpp"
#include "files/opener.hpp"

namespace fs = std::filesystem;
using namespace vesk::files;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void set_mtime(const fs::path& p, std::int64_t unix_ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : unix_ms / 1000 - 1);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(((unix_ms % 1000) + 1000) % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// What a write answers for a name that something other than a file holds; the page knows it by
// these words.
constexpr std::string_view kTaken = "the name is taken by something that is not a file";

// The unprivileged user every system has.
constexpr uid_t kNobody = 65534;

// Runs `fn` on a thread of its own that is the user "nobody" when we are root, so that file modes
// count for it as they do for any user; the other threads stay who they are. The kernel keeps the
// user per thread, so the calls go to it directly (the C library would change every thread).
template <typename Fn>
auto as_plain_user(Fn fn) {
  std::optional<decltype(fn())> out;
  std::thread([&] {
    if (::geteuid() == 0) {
      const bool dropped = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                           ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0 &&
                           ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
      if (!dropped) return;
    }
    out.emplace(fn());
  }).join();
  return out;
}

// Gives the tree to "nobody" when we are root, for as_plain_user.
void give_to_plain_user(const fs::path& root) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

// A home of our own with the user's folder file, and stub openers on PATH that note their arguments.
class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-media-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    fs::create_directories(home_);
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    stub("xdg-open", 0);
    stub("dbus-send", 1);  // no file manager on the bus unless a test says so
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  void user_dirs(const std::string& text) { write_all(home_ / ".config" / "user-dirs.dirs", text); }

  // A stub program that appends its arguments, one a line, to <name>.calls and exits with `code`.
  void stub(const std::string& name, int code) {
    auto script = bin_ / name;
    write_all(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                          (root_ / (name + ".calls")).string() + "'\nexit " + std::to_string(code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  // What a stub was called with; waits a little, since openers are not waited for.
  std::string calls(const std::string& name, bool expect_some = true) {
    auto file = root_ / (name + ".calls");
    for (int i = 0; expect_some && i < 200 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!expect_some) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file) ? read_all(file) : "";
  }

  fs::path videos() const { return home_ / "Videos" / "vesk chat"; }
  fs::path pictures() const { return home_ / "Pictures" / "vesk chat"; }

  std::map<std::string, std::string> headers(const std::string& kind, const std::string& name,
                                             std::optional<std::string> append = std::nullopt) {
    std::map<std::string, std::string> h{{"x-kind", kind}, {"x-name", name}};
    if (append) h["x-append"] = *append;
    return h;
  }

  fs::path root_, home_, bin_;
  std::string old_path_;
};

TEST(MediaRules, Kinds) {
  EXPECT_EQ(*parse_folder_kind("video"), MediaKind::video);
  EXPECT_EQ(*parse_folder_kind("picture"), MediaKind::picture);
  for (const char* bad : {"Video", "VIDEO", "videos", "pictures", " video", "video ", ""}) {
    auto kind = parse_folder_kind(bad);
    ASSERT_FALSE(kind) << bad;
    EXPECT_EQ(kind.error(), "unknown folder");
  }
}

TEST(MediaRules, Names) {
  struct Case {
    MediaKind kind;
    std::string name;
    bool ok;
  };
  const std::string a116(116, 'a');
  const std::vector<Case> cases = {
      {MediaKind::video, "vesk chat 2026-12-16 10-00-00.mp4", true},
      {MediaKind::video, "clip.MP4", true},
      {MediaKind::video, "clip.Mp4", true},
      {MediaKind::video, "My clip (2)_final-cut.webm", true},
      {MediaKind::video, a116 + ".mp4", true},    // 120 bytes
      {MediaKind::video, a116 + "a.mp4", false},  // 121 bytes
      {MediaKind::video, "", false},
      {MediaKind::video, "webm", true},  // without a dot the whole name is the extension
      {MediaKind::video, "WebM", true},
      {MediaKind::video, "clip", false},
      {MediaKind::picture, "webm", false},
      {MediaKind::video, ".webm", false},
      {MediaKind::video, ".hidden.mp4", false},
      {MediaKind::video, "a..mp4", false},
      {MediaKind::video, "..", false},
      {MediaKind::video, "clip.", false},
      {MediaKind::video, "clip.mkv", false},
      {MediaKind::video, "a/b.mp4", false},
      {MediaKind::video, "a\\b.mp4", false},
      {MediaKind::video, "a:b.mp4", false},
      {MediaKind::video, "a\tb.mp4", false},
      {MediaKind::video, "caf\xc3\xa9.mp4", false},
      {MediaKind::video, "shot.png", false},
      {MediaKind::picture, "shot.png", true},
      {MediaKind::picture, "shot.JPG", true},
      {MediaKind::picture, "shot.jpeg", false},
      {MediaKind::picture, "clip.mp4", false},
  };
  for (const auto& c : cases) {
    auto checked = check_media_name(c.kind, c.name);
    EXPECT_EQ(checked.ok(), c.ok) << kind_text(c.kind) << " " << c.name;
    EXPECT_EQ(checked ? *checked : checked.error(), checked ? c.name : "invalid file name");
  }
}

TEST_F(Media, FoldersFromTheUserFolderFile) {
  user_dirs(
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/My Films\"\n"
      "XDG_PICTURES_DIR=\"" +
      (root_ / "elsewhere" / "Bilder").string() + "\"\n");
  EXPECT_EQ(*media_dir(MediaKind::video), home_ / "My Films" / "vesk chat");
  EXPECT_EQ(*media_dir(MediaKind::picture), root_ / "elsewhere" / "Bilder" / "vesk chat");
  EXPECT_TRUE(fs::is_directory(home_ / "My Films" / "vesk chat"));
  EXPECT_TRUE(fs::is_directory(root_ / "elsewhere" / "Bilder" / "vesk chat"));
}

TEST_F(Media, DownloadsWhenVideosIsNotNamed) {
  // A folder set to the home folder itself is switched off; the other is simply absent.
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Ladattu\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(*media_dir(MediaKind::video), home_ / "Ladattu" / "vesk chat");
  EXPECT_EQ(*media_dir(MediaKind::picture), home_ / "Ladattu" / "vesk chat");

  auto written = media_write(headers("video", "clip.webm"), bytes("AB"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (home_ / "Ladattu" / "vesk chat" / "clip.webm").string());
  auto list = media_list();
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ((*list)[0]["name"], "clip.webm");

  ASSERT_TRUE(media_folder("video"));
  EXPECT_EQ(calls("xdg-open"), (home_ / "Ladattu" / "vesk chat").string() + "\n");
}

TEST_F(Media, HomeFoldersWhenTheFileNamesNone) {
  EXPECT_EQ(*media_dir(MediaKind::video), videos());
  EXPECT_EQ(*media_dir(MediaKind::picture), pictures());
  EXPECT_EQ(*user_dir(UserDir::downloads), home_ / "Downloads");

  ::unsetenv("HOME");
  auto none = media_dir(MediaKind::video);
  ::setenv("HOME", home_.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "unknown path");
}

TEST_F(Media, FileInTheWayOfTheFolder) {
  write_all(home_ / "Videos" / "vesk chat", "not a folder");
  auto dir = media_dir(MediaKind::video);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().ends_with(" (os error 17)") || dir.error().ends_with(" (os error 20)"))
      << dir.error();
  auto written = media_write(headers("video", "clip.mp4"), bytes("AB"));
  EXPECT_EQ(written.error(), dir.error());
}

TEST_F(Media, WriteReplaceAndAppend) {
  auto path = videos() / "clip.webm";
  auto first = media_write(headers("video", "clip.webm", "0"), bytes("AB"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, path.string());
  EXPECT_TRUE(first->ends_with("/vesk chat/clip.webm"));
  ASSERT_TRUE(media_write(headers("video", "clip.webm", "1"), bytes("CD")));
  EXPECT_EQ(read_all(path), "ABCD");

  // Only exactly "1" appends; everything else replaces.
  for (std::optional<std::string> mode :
       std::vector<std::optional<std::string>>{"0", "11", "1 ", "yes", std::nullopt}) {
    ASSERT_TRUE(media_write(headers("video", "clip.webm", mode), bytes("EF")));
    EXPECT_EQ(read_all(path), "EF") << mode.value_or("(none)");
  }

  // Append on a missing file creates it; an empty body still creates, or empties.
  ASSERT_TRUE(media_write(headers("picture", "shot.png", "1"), bytes("PNG")));
  EXPECT_EQ(read_all(pictures() / "shot.png"), "PNG");
  ASSERT_TRUE(media_write(headers("video", "empty.mp4"), bytes("")));
  EXPECT_TRUE(fs::exists(videos() / "empty.mp4"));
  ASSERT_TRUE(media_write(headers("video", "clip.webm"), bytes("")));
  EXPECT_EQ(fs::file_size(path), 0U);
}

TEST_F(Media, WriteRefusals) {
  struct Case {
    std::map<std::string, std::string> headers;
    bool json_body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"x-kind", "video"}, {"x-name", "clip.mp4"}}, true, "expected raw bytes"},
      {{{"x-kind", "Video"}, {"x-name", "clip.mp4"}}, true, "unknown folder"},
      {{{"x-kind", "videos"}, {"x-name", "../x.mp4"}}, false, "unknown folder"},
      {{{"x-name", "clip.mp4"}}, false, "unknown folder"},
      {{{"x-kind", "video"}}, false, "invalid file name"},
      {{{"x-kind", "video"}, {"x-name", "../clip.mp4"}}, false, "invalid file name"},
      {{{"x-kind", "video"}, {"x-name", "clip\x7f.mp4"}}, false, "invalid file name"},
      {{{"x-kind", "video"}, {"x-name", "caf\xc3\xa9.mp4"}}, false, "invalid file name"},
      {{{"x-kind", "video\x80"}, {"x-name", "clip.mp4"}}, false, "unknown folder"},
      {{{"x-kind", "picture"}, {"x-name", "clip.mp4"}}, false, "invalid file name"},
  };
  for (const auto& c : cases) {
    auto body = c.json_body ? std::nullopt : std::optional(bytes("AB"));
    auto written = media_write(c.headers, body);
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error(), c.error);
  }
  // Only the JSON body with a good kind and name got as far as the folder.
  EXPECT_TRUE(fs::is_directory(videos()));
  EXPECT_FALSE(fs::exists(home_ / "Pictures"));
  EXPECT_TRUE(fs::is_empty(videos()));
}

TEST_F(Media, WriteDoesNotFollowAPlantedLink) {
  write_all(root_ / "victim.txt", "precious");
  fs::create_directories(videos());
  fs::create_symlink(root_ / "victim.txt", videos() / "clip.mp4");
  for (const char* append : {"0", "1"}) {
    auto written = media_write(headers("video", "clip.mp4", append), bytes("EVIL"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kTaken);
  }
  EXPECT_EQ(read_all(root_ / "victim.txt"), "precious");
}

// A pipe under a media name would hold the open for ever; whatever is there and no file is refused
// at once, so that the page can take another name. (Should the write block, the pipe is opened for
// reading after a while, so that the test fails instead of hanging.)
TEST_F(Media, WriteRefusesAnEntryThatIsNoFileWithoutWaiting) {
  fs::create_directories(videos());
  ASSERT_EQ(::mkfifo((videos() / "pipe.webm").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((videos() / "read pipe.webm").c_str(), 0644), 0);
  fs::create_directories(videos() / "folder.webm");
  const int reader = ::open((videos() / "read pipe.webm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const char* name : {"pipe.webm", "read pipe.webm", "folder.webm"}) {
    for (const char* append : {"0", "1"}) {
      std::promise<vesk::Result<std::string>> done;
      auto answer = done.get_future();
      std::thread writer([&] { done.set_value(media_write(headers("video", name, append), bytes("AB"))); });
      const bool in_time = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      const int release = in_time ? -1 : ::open((videos() / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer.join();
      if (release >= 0) ::close(release);
      EXPECT_TRUE(in_time) << name << " held the write";
      auto written = answer.get();
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error(), kTaken) << name;
    }
  }
  ::close(reader);
  struct stat st {};
  ASSERT_EQ(::lstat((videos() / "pipe.webm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Media, ListCreatesMissingFoldersAndAnswersEmpty) {
  auto list = media_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), "[]");
  EXPECT_TRUE(fs::is_directory(videos()));
  EXPECT_TRUE(fs::is_directory(pictures()));
}

TEST_F(Media, ListFixture) {
  const std::int64_t ten = 1'700'000'000'000 + 123;  // a morning, with milliseconds
  const std::int64_t eleven = ten + 3'600'000;
  const std::int64_t tie = ten - 86'400'000;
  write_all(videos() / "morning.mp4", "12345");
  set_mtime(videos() / "morning.mp4", ten);
  write_all(videos() / "tie.webm", "1");
  set_mtime(videos() / "tie.webm", tie);
  write_all(videos() / "old.MP4", "123");
  set_mtime(videos() / "old.MP4", -315'619'200'000);  // 1960
  write_all(pictures() / "later.png", "1234567");
  set_mtime(pictures() / "later.png", eleven);
  write_all(pictures() / "tie.jpg", "12");
  set_mtime(pictures() / "tie.jpg", tie);
  // Not media: a picture in the video folder, a folder and a symbolic link under video names, a hidden file.
  write_all(videos() / "stray.png", "x");
  fs::create_directories(videos() / "folder.mp4");
  fs::create_symlink(videos() / "morning.mp4", videos() / "link.mp4");
  write_all(videos() / ".hidden.mp4", "x");

  auto list = media_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), R"([{"name":"later.png","kind":"picture","size":7,"modified":1700003600123},)"
                          R"({"name":"morning.mp4","kind":"video","size":5,"modified":1700000000123},)"
                          R"({"name":"tie.webm","kind":"video","size":1,"modified":1699913600123},)"
                          R"({"name":"tie.jpg","kind":"picture","size":2,"modified":1699913600123},)"
                          R"({"name":"old.MP4","kind":"video","size":3,"modified":0}])");
}

TEST_F(Media, Delete) {
  auto missing = media_delete("video", "gone.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(videos()));

  EXPECT_EQ(media_delete("video", "../shot.png").error(), "invalid file name");
  EXPECT_EQ(media_delete("movie", "a.mp4").error(), "unknown folder");
}

// Whether a file may be removed is the folder's matter, not the file's mode; for root neither counts,
// so the delete runs as a plain user.
TEST_F(Media, DeleteRemovesAReadOnlyFile) {
  write_all(pictures() / "shot.png", "x");
  fs::permissions(pictures() / "shot.png", fs::perms::owner_read);
  give_to_plain_user(root_);
  const auto deleted = as_plain_user([] { return media_delete("picture", "shot.png"); });
  ASSERT_TRUE(deleted.has_value()) << "could not become a plain user";
  EXPECT_TRUE(*deleted) << deleted->error();
  EXPECT_FALSE(fs::exists(pictures() / "shot.png"));
}

TEST_F(Media, OpenUsesTheOpenerWithThePathAlone) {
  write_all(videos() / "my clip (1).mp4", "x");  // blanks and parentheses stay inside one argument
  ASSERT_TRUE(media_open("video", "my clip (1).mp4"));
  EXPECT_EQ(calls("xdg-open"), (videos() / "my clip (1).mp4").string() + "\n");
}

TEST_F(Media, OpenRefusesAMissingFileAndAMissingOpener) {
  auto missing = media_open("video", "none.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(calls("xdg-open", false), "");

  write_all(videos() / "a.mp4", "x");
  fs::remove(bin_ / "xdg-open");
  ::setenv("PATH", bin_.c_str(), 1);
  auto no_opener = media_open("video", "a.mp4");
  ASSERT_FALSE(no_opener);
  EXPECT_EQ(no_opener.error(), "No such file or directory (os error 2)");
}

// xdg-open tells by its exit code why it could not open something; the user gets that in words.
TEST_F(Media, AnOpenerThatFailsSaysWhy) {
  write_all(videos() / "clip.mp4", "x");
  struct Case {
    int code;
    std::string file;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {3, "No program here opens this file", "No program here opens folders"},
      {4, "The program for this file could not open it", "The file manager could not open this folder"},
      {2, "This file is not there any more", "This folder is not there any more"},
      {5, "You may not read this file", "You may not read this folder"},
      {1, "Could not open this file (the opener ended with code 1)",
       "Could not open this folder (the opener ended with code 1)"},
  };
  for (const auto& c : cases) {
    stub("xdg-open", c.code);
    auto opened = media_open("video", "clip.mp4");
    ASSERT_FALSE(opened) << c.code;
    EXPECT_EQ(opened.error(), c.file);
    auto folder = media_folder("video");
    ASSERT_FALSE(folder) << c.code;
    EXPECT_EQ(folder.error(), c.folder);
    // No file manager on the bus: the reveal opens the folder, and says when that fails.
    auto shown = media_reveal("video", "clip.mp4");
    ASSERT_FALSE(shown) << c.code;
    EXPECT_EQ(shown.error(), c.folder);
  }
}

// Parent of `pid` as /proc tells it; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The program a process runs, as /proc tells it; empty when it cannot be read.
fs::path program_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// Some openers run the program as their own child until it ends: one still running after the wait
// has opened the file. It is not ours: its sound must count as another program's. Nothing of ours
// waits on it either once the answer is given: no copy of this process stays behind as its parent
// (for as long as the player or browser runs, and after we end).
TEST_F(Media, AnOpenerStillRunningHasOpenedAndIsNotOurs) {
  write_all(videos() / "clip.mp4", "x");
  const fs::path pid_file = root_ / "opener.pid";
  write_all(bin_ / "xdg-open", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 120\n");
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  ASSERT_TRUE(media_open("video", "clip.mp4"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_all(pid_file).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(read_all(pid_file).empty()) << "the opener never ran";
  const pid_t opener = std::stoi(read_all(pid_file));
  std::vector<pid_t> chain;
  for (pid_t p = opener; p > 1 && chain.size() < 64; p = parent_of(p)) chain.push_back(p);
  const fs::path ours = program_of(::getpid());
  const auto copy_of_us_above = [&] {
    for (pid_t p = parent_of(opener); p > 1; p = parent_of(p)) {
      if (program_of(p) == ours) return true;
    }
    return false;
  };
  while (copy_of_us_above() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool waited_on = copy_of_us_above();
  ::kill(opener, SIGKILL);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(std::find(chain.begin(), chain.end(), ::getpid()), chain.end())
      << "the opener is in our process tree";
  EXPECT_FALSE(waited_on) << "a copy of this process still waits on the opener";
}

TEST_F(Media, FolderOpensOnlyAGoodKind) {
  EXPECT_EQ(media_folder("pictures").error(), "unknown folder");
  EXPECT_EQ(calls("xdg-open", false), "");
  EXPECT_FALSE(fs::exists(home_ / "Pictures"));
  ASSERT_TRUE(media_folder("picture"));
  EXPECT_EQ(calls("xdg-open"), pictures().string() + "\n");
}

TEST_F(Media, RevealAsksTheFileManager) {
  stub("dbus-send", 0);
  ASSERT_TRUE(media_reveal("video", "my clip.mp4"));
  auto uri = "file://" + home_.string() + "/Videos/vesk%20chat/my%20clip.mp4";
  EXPECT_NE(calls("dbus-send").find("array:string:" + uri + "\n"), std::string::npos) << calls("dbus-send");
  EXPECT_EQ(calls("xdg-open", false), "");
}

TEST_F(Media, RevealFallsBackToTheFolder) {
  ASSERT_TRUE(media_reveal("picture", "shot.png"));
  EXPECT_EQ(calls("xdg-open"), pictures().string() + "\n");
  EXPECT_EQ(media_reveal("picture", "shot.jpeg").error(), "invalid file name");
}

// A file manager that is there but slow still shows the file: opening the folder as well would
// give the user two windows.
TEST_F(Media, RevealDoesNotWaitForeverOnASlowFileManagerNorOpensTheFolderToo) {
  write_all(bin_ / "dbus-send", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(bin_ / "dbus-send", fs::perms::owner_all);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(media_reveal("video", "clip.mp4"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  EXPECT_EQ(calls("xdg-open", false), "");
}

// The listing leaves a symbolic link out, so opening or showing one under a media name is refused as
// writing through it is, instead of following it to whatever it names.
TEST_F(Media, OpenAndRevealRefuseASymbolicLink) {
  write_all(root_ / "elsewhere.mp4", "x");
  fs::create_directories(videos());
  fs::create_symlink(root_ / "elsewhere.mp4", videos() / "link.mp4");
  fs::create_symlink(root_ / "missing.mp4", videos() / "dangling.mp4");
  stub("dbus-send", 0);
  EXPECT_EQ(media_list()->dump(), "[]");
  for (const char* name : {"link.mp4", "dangling.mp4"}) {
    for (const auto& command : {&media_open, &media_reveal}) {
      auto done = (*command)("video", name);
      ASSERT_FALSE(done) << name;
      EXPECT_EQ(done.error(), "Too many levels of symbolic links (os error 40)") << name;
    }
  }
  EXPECT_EQ(calls("xdg-open", false), "");
  EXPECT_EQ(calls("dbus-send", false), "");
}

// Some file systems tell a failed write only when the file is closed.
TEST(MediaWrite, AnErrorOnlyTheCloseReportsFailsTheWrite) {
  static int closes = 0;
  const auto failing_close = [](int fd) {
    ++closes;
    ::close(fd);
    errno = EIO;
    return -1;
  };
  auto written = write_and_close(::open("/dev/null", O_WRONLY | O_CLOEXEC), bytes("AB"), failing_close);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Input/output error (os error 5)");
  // A write that fails is closed all the same, and its own error is the one told.
  written = write_and_close(::open("/dev/full", O_WRONLY | O_CLOEXEC), bytes("AB"), failing_close);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No space left on device (os error 28)");
  EXPECT_EQ(closes, 2);
}

TEST(Opener, FileUriEncodesEverythingButPlainBytes) {
  EXPECT_EQ(file_uri("/home/a b/x,y%z\xc3\xa9.mp4"), "file:///home/a%20b/x%2Cy%25z%C3%A9.mp4");
}

}  // namespace
