/*
 * Checks how the program enters itself into the desktop: the quoting of Exec lines, the mailto
 * entry and the folder's MIME cache, the choice of default mail client, and the autostart entry.
 * XdgFolders points HOME and the XDG variables into a scratch folder, so it must be built before
 * the functions under test are called. Their results are then read back as text or asked for
 * through is_default_mail_client. program_path links the parts, as the path it finds goes into the
 * Exec line of both desktop entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <unistd.h>

#include "shell/default_client.hpp"
#include "platform/xdg_entries.hpp"
#include "store/atomic_file.hpp"
#include "store/read_limits.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using testing::EnvGuard;
using testing::ScratchDir;

// Temporary XDG folders for one test.
struct XdgFolders {
  // Has to stay the first member: the guards below are initialised in order from its path, and
  // they are destroyed before it.
  ScratchDir scratch;
  EnvGuard home{"HOME", scratch.path().c_str()};
  EnvGuard data{"XDG_DATA_HOME", (scratch / "data").c_str()};
  EnvGuard config{"XDG_CONFIG_HOME", (scratch / "config").c_str()};
  EnvGuard config_dirs{"XDG_CONFIG_DIRS", (scratch / "etc-xdg").c_str()};
  EnvGuard data_dirs{"XDG_DATA_DIRS", (scratch / "usr-share").c_str()};
  // Selects the desktop-specific list: with GNOME, gnome-mimeapps.list is looked at before
  // mimeapps.list.
  EnvGuard desktop{"XDG_CURRENT_DESKTOP", "GNOME"};

  // Replaces a file that is already there. The stream is a temporary, so it is flushed and closed
  // before write returns and the text can be read at once.
  void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST(ExecQuoting, FollowsTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* quoted;  // as written in the file
  };
  // Two layers of escaping add up. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the entry file's string rules then double every backslash: $ becomes \$ and
  // then \\$, while a single backslash becomes two and then four. A percent sign is doubled
  // because it would otherwise start a field code such as %u.
  const std::vector<Case> cases = {
      {"/opt/tarnwick/tarnwick-mail", R"("/opt/tarnwick/tarnwick-mail")"},
      {"/opt/My Apps/tw", R"("/opt/My Apps/tw")"},
      {"/opt/100%/tw", R"("/opt/100%%/tw")"},
      {R"(/opt/a"b/tw)", R"("/opt/a\\"b/tw")"},
      {"/opt/$HOME/tw", R"("/opt/\\$HOME/tw")"},
      {R"(/opt/back\slash/tw)", R"("/opt/back\\\\slash/tw")"},
      {"/opt/`x`/tw", R"("/opt/\\`x\\`/tw")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(RegisterMailClient, WritesOneMailtoEntryAndTheSameFileTwice) {
  XdgFolders xdg;
  ASSERT_TRUE(register_mail_client());
  const auto file = xdg.scratch / "data/applications/com.tarnwick.mail.desktop";
  const auto first = read_file(file, MIMEAPPS_LIST_LIMIT);
  ASSERT_TRUE(first);
  const auto program = program_path();
  ASSERT_TRUE(program);
  EXPECT_EQ(*first, desktop_entry_text(*program));
  // The line breaks in the pattern make it match a whole line, so nothing may follow %u, the field
  // code that the desktop replaces with one URL.
  EXPECT_NE(first->find("\nExec=\"" + program->string() + "\" %u\n"), std::string::npos);
  EXPECT_NE(first->find("\nMimeType=x-scheme-handler/mailto;\n"), std::string::npos);
  // Registering again must give the same bytes, not a second entry or an appended one.
  ASSERT_TRUE(register_mail_client());
  EXPECT_EQ(read_file(file, MIMEAPPS_LIST_LIMIT), first);
  // Counts by extension because the folder can also hold mimeinfo.cache. The empty braces become
  // the end iterator of the directory.
  const auto entries = std::count_if(std::filesystem::directory_iterator(file.parent_path()), {},
                                     [](const auto& e) { return e.path().extension() == ".desktop"; });
  EXPECT_EQ(entries, 1);
}

// The desktop's choosers (and `gio mime`) read the folder's MIME cache.
TEST(RegisterMailClient, BringsTheDesktopsMimeCacheUpToDate) {
  XdgFolders xdg;
  const auto folder = xdg.scratch / "data/applications";
  // A cache from before the entry existed, as another program's install leaves it.
  xdg.write(folder / "other.desktop", "[Desktop Entry]\nType=Application\nName=O\nExec=o %u\nMimeType=text/x-o;\n");
  // Builds the old cache from the other entry alone; the next check makes sure mailto is absent,
  // so that finding it later is the work of register_mail_client.
  ASSERT_TRUE(refresh_mime_cache(folder));
  ASSERT_EQ(read_file(folder / "mimeinfo.cache", MIMEAPPS_LIST_LIMIT)->find("x-scheme-handler/mailto"),
            std::string::npos);

  ASSERT_TRUE(register_mail_client());
  const auto cache = read_file(folder / "mimeinfo.cache", MIMEAPPS_LIST_LIMIT);
  ASSERT_TRUE(cache);
  EXPECT_NE(cache->find("\nx-scheme-handler/mailto=com.tarnwick.mail.desktop;\n"), std::string::npos) << *cache;
}

TEST(ProgramPath, IsTheAppImagesOwnFileWhenRunFromOne) {
  XdgFolders xdg;
  // The link leads to the running test binary, which is what program_path falls back to.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* appimage;
    std::filesystem::path expected;
  };
  // An absolute path in APPIMAGE is taken as it stands, even though no such file is needed; an
  // unset, empty or relative one gives way to the executable.
  const Case cases[] = {
      {"/home/u/Apps/Tarnwick Mail.AppImage", "/home/u/Apps/Tarnwick Mail.AppImage"},
      {nullptr, executable},
      {"", executable},
      {"relative/T.AppImage", executable},
  };
  for (const Case& c : cases) {
    EnvGuard appimage("APPIMAGE", c.appimage);
    const auto path = program_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, c.expected) << (c.appimage ? c.appimage : "(unset)");
  }
  // Both entries that the desktop starts later name the image.
  EnvGuard appimage("APPIMAGE", "/home/u/Apps/Tarnwick Mail.AppImage");
  ASSERT_TRUE(register_mail_client());
  ASSERT_TRUE(enable_start_at_login());
  for (const char* entry : {"data/applications/com.tarnwick.mail.desktop", "config/autostart/com.tarnwick.mail.desktop"}) {
    const auto text = read_file(xdg.scratch / entry, MIMEAPPS_LIST_LIMIT);
    ASSERT_TRUE(text) << entry;
    // The pattern ends after the closing quote and a space because the two entries differ from
    // there on: one goes on with %u, the other with --hidden. The space in the image's name must
    // stay inside the quotes.
    EXPECT_NE(text->find("\nExec=\"/home/u/Apps/Tarnwick Mail.AppImage\" "), std::string::npos) << *text;
  }
}

TEST(IsDefaultMailClient, ReadsMimeappsInXdgOrderAndComparesExactly) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // relative path, content
    bool is_default;
  };
  const std::string ours = "[Default Applications]\nx-scheme-handler/mailto=com.tarnwick.mail.desktop;\n";
  const std::string other = "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop;\n";
  const std::string lower = "[Default Applications]\nx-scheme-handler/mailto=COM.tarnwick.mail.desktop\n";
  // The first list that names a program for mailto decides, in the order desktop-specific, user,
  // system. So the user's thunderbird hides our entry in etc-xdg, and the gnome list hides the
  // user's general one. The cases keep bare pointers into the three strings above, which must
  // outlive them.
  const std::vector<Case> cases = {
      {"no files", {}, false},
      {"other program", {{"config/mimeapps.list", other.c_str()}}, false},
      {"different case", {{"config/mimeapps.list", lower.c_str()}}, false},
      {"ours", {{"config/mimeapps.list", ours.c_str()}}, true},
      {"ours in the system folder", {{"etc-xdg/mimeapps.list", ours.c_str()}}, true},
      {"user choice wins over the system's", {{"config/mimeapps.list", other.c_str()}, {"etc-xdg/mimeapps.list", ours.c_str()}}, false},
      {"desktop-specific file first", {{"config/gnome-mimeapps.list", ours.c_str()}, {"config/mimeapps.list", other.c_str()}}, true},
      {"other section only", {{"config/mimeapps.list", "[Added Associations]\nx-scheme-handler/mailto=com.tarnwick.mail.desktop;\n"}}, false},
  };
  for (const Case& c : cases) {
    // New folders for every case, so that a list written in one round cannot answer for the next.
    XdgFolders xdg;
    for (const auto& [path, text] : c.files) xdg.write(xdg.scratch / path, text);
    EXPECT_EQ(is_default_mail_client(), c.is_default) << c.name;
  }
}

TEST(MakeDefaultMailClient, WritesTheUsersChoiceKeepingOtherLines) {
  XdgFolders xdg;
  const auto list = xdg.scratch / "config/mimeapps.list";
  xdg.write(list,
            "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
            "x-scheme-handler/mailto=thunderbird.desktop;\ntext/html=firefox.desktop;\n");
  EXPECT_FALSE(is_default_mail_client());
  ASSERT_TRUE(make_default_mail_client());
  EXPECT_TRUE(is_default_mail_client());
  // The mailto line is changed where it stands; the other section, the html line and the order of
  // lines stay as they were.
  EXPECT_EQ(read_file(list, MIMEAPPS_LIST_LIMIT),
            "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
            "x-scheme-handler/mailto=com.tarnwick.mail.desktop;\ntext/html=firefox.desktop;\n");

  // Its guards are set over those of xdg, which is still alive, so the next call finds a config
  // folder without a list and has to create one.
  XdgFolders fresh;
  ASSERT_TRUE(make_default_mail_client());
  EXPECT_EQ(read_file(fresh.scratch / "config/mimeapps.list", MIMEAPPS_LIST_LIMIT),
            "[Default Applications]\nx-scheme-handler/mailto=com.tarnwick.mail.desktop;\n");
}

// The list that is there but cannot be read holds the user's other
// choices: the program's entry is refused rather than written in its place.
TEST(MakeDefaultMailClient, AListThatCannotBeReadIsLeftAsItIs) {
  XdgFolders xdg;
  const auto list = xdg.scratch / "config/mimeapps.list";
  std::filesystem::create_directories(list.parent_path());
  // A link to itself is there but cannot be opened, not even by root, so this half of the test
  // works under any user.
  std::filesystem::create_symlink(list, list);
  auto made = make_default_mail_client();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ErrorCode::storage);
  // is_symlink looks at the link and does not follow it, so it would notice a new file put in its
  // place.
  EXPECT_TRUE(std::filesystem::is_symlink(list));

  if (::geteuid() != 0) {  // root reads any file
    std::filesystem::remove(list);
    xdg.write(list, "[Default Applications]\ntext/html=firefox.desktop;\n");
    std::filesystem::permissions(list, std::filesystem::perms::none);
    ASSERT_FALSE(make_default_mail_client());
    // The right to read is given back so that the test itself can check that the content is
    // unchanged.
    std::filesystem::permissions(list, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read_file(list, MIMEAPPS_LIST_LIMIT), "[Default Applications]\ntext/html=firefox.desktop;\n");
  }
}

TEST(StartAtLogin, CreatesAndRemovesTheHiddenAutostartEntry) {
  XdgFolders xdg;
  const auto entry = xdg.scratch / "config/autostart/com.tarnwick.mail.desktop";
  ASSERT_TRUE(enable_start_at_login());
  const auto text = read_file(entry, MIMEAPPS_LIST_LIMIT);
  ASSERT_TRUE(text);
  // The pattern starts with the quote that closes the program's path, so --hidden must be the one
  // argument and end the line.
  EXPECT_NE(text->find("\" --hidden\n"), std::string::npos);
  ASSERT_TRUE(disable_start_at_login());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(disable_start_at_login()) << "removing what is not there is no error";
}

}  // namespace
}  // namespace tw
