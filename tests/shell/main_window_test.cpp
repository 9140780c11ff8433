/*
 * Pins the rules around the main window: its opening options, which navigations stay inside, which
 * URLs leave the program, what closing does and what a file drop reports. The decide functions are
 * pure tables from input to verdict; open_external, on_close_requested and on_file_drop act on a
 * FakeDesktop whose recorded calls are compared. A URL that decide_navigation wants opened is
 * still filtered by scheme in open_external. Closing and dropping work on real files in a scratch
 * directory, with DataDirOverride pointing the settings lookup there for the close test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <tuple>
#include <utility>

#include "files/allowed_attachments.hpp"
#include "shell/fake_desktop.hpp"
#include "shell/mailto.hpp"
#include "shell/main_window.hpp"
#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using testing::FakeDesktop;
using testing::ScratchDir;

TEST(MainWindowOptions, SizeMinimumAndBackgroundOfTheStoredTheme) {
  for (const Theme theme : {Theme::system, Theme::light, Theme::dark}) {
    Settings stored;
    stored.theme = theme;
    const WindowOptions o = main_window_options(stored);
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.title, "Tarnwick Mail");
    EXPECT_EQ(std::pair(o.width, o.height), std::pair(1360, 860));
    EXPECT_EQ(std::pair(o.min_width, o.min_height), std::pair(960, 600));
    EXPECT_FALSE(o.visible);
    EXPECT_TRUE(o.centred);
    // The system theme shares the light background; only a stored dark theme gets the dark one.
    const Rgba want = theme == Theme::dark ? Rgba{17, 13, 15, 255} : Rgba{244, 241, 239, 255};
    EXPECT_EQ(std::tuple(o.background.r, o.background.g, o.background.b, o.background.a),
              std::tuple(want.r, want.g, want.b, want.a));
  }
}

// The flags after the URL read, by the rows, as new window, main frame, link and user gesture. A
// plain navigation goes outside only with main frame, link and gesture together; a new window
// needs the gesture but no link. The scheme is not judged for what goes outside: the clicked file
// link expects open here, and open_external drops that same URL in its own test.
TEST(DecideNavigation, LoadsOnlyInternalPagesAndOpensOnlyWhatTheUserClicked) {
  struct Case {
    const char* name;
    NavigationRequest request;
    bool allow;
    bool open;
  };
  const std::vector<Case> cases = {
      {"own page", {"tarnwick://localhost/index.html", false, true, false, false}, true, false},
      {"about:blank in a frame", {"about:blank", false, false, false, false}, true, false},
      {"clicked link", {"https://example.com/", false, true, true, true}, false, true},
      {"clicked mailto", {"mailto:a@b.c", false, true, true, true}, false, true},
      {"script navigation", {"https://example.com/", false, true, false, false}, false, false},
      {"redirect without gesture", {"https://example.com/", false, true, true, false}, false, false},
      {"link in a frame", {"https://example.com/", false, false, true, true}, false, false},
      {"form-like navigation with gesture", {"https://example.com/", false, true, false, true}, false, false},
      {"window the user asked for", {"https://example.com/", true, true, false, true}, false, true},
      {"window opened by script", {"https://example.com/", true, true, false, false}, false, false},
      {"internal page as new window", {"tarnwick://localhost/index.html", true, true, false, true}, false, true},
      {"file link", {"file:///etc/passwd", false, true, true, true}, false, true},
  };
  for (const Case& c : cases) {
    const NavigationDecision d = decide_navigation(c.request);
    EXPECT_EQ(d.allow, c.allow) << c.name;
    EXPECT_EQ(d.open_external, c.open) << c.name;
  }
}

// The URL is parsed and written out again, so the scheme comes back in lower case while the host
// keeps its capitals, and a stray percent is escaped: "50%off" leaves as "50%25off". Text that
// does not parse, such as a host with a blank, results in no call.
TEST(OpenExternal, OnlyMailtoAndWebSchemesLeaveAndMailtoIsQueuedReserialised) {
  struct Case {
    const char* url;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c#d", {"open:https://example.com/a?b=c#d"}},
      {"http://example.com", {"open:http://example.com"}},
      {"HTTPS://Example.com/", {"open:https://Example.com/"}},
      {"mailto:a@b.c?subject=Hi%20there", {"emit:mailto null"}},
      {"file:///etc/passwd", {}},
      {"javascript:alert(1)", {}},
      {"data:text/html,hi", {}},
      {"tel:+123", {}},
      {"not a url", {}},
      {"", {}},
      {"https://exa mple.com/", {}},
      {"https://example.com/50%off", {"open:https://example.com/50%25off"}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    open_external(desktop, c.url);
    EXPECT_EQ(desktop.calls(), c.calls) << c.url;
  }
  // open_external takes no queue argument, so its links land in the one take_mailto() reads.
  // Taking them here also leaves that queue empty for the next test.
  EXPECT_EQ(take_mailto(), std::vector<std::string>{"mailto:a@b.c?subject=Hi%20there"});
}

// A percent followed by two hex digits is kept as an escape, with its digits in upper case; any
// other becomes %25. In "50%%20off" the first percent is followed by "%2", so it turns into %25,
// while the %20 after it stays, giving "50%25%20off".
TEST(OpenExternal, AStrayPercentInAMailtoLinkIsTakenLiterally) {
  struct Case {
    const char* url;
    const char* queued;
  };
  const Case cases[] = {
      {"mailto:a@b.c?body=50% off", "mailto:a@b.c?body=50%25%20off"},
      // as the page hands a clicked link over: the blank already escaped
      {"mailto:a@b.c?body=50%%20off", "mailto:a@b.c?body=50%25%20off"},
      {"mailto:a@b.c?body=100%", "mailto:a@b.c?body=100%25"},
      {"mailto:a@b.c?body=1%2", "mailto:a@b.c?body=1%252"},
      {"mailto:a@b.c?subject=%e2%82%ac%zz", "mailto:a@b.c?subject=%E2%82%AC%25zz"},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    open_external(desktop, c.url);
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"emit:mailto null"}) << c.url;
    // Drained in each row; otherwise the next row would also find this link.
    EXPECT_EQ(take_mailto(), std::vector<std::string>{c.queued}) << c.url;
  }
}

TEST(DecideClose, TrayAndCloseToTrayDecide) {
  // Left at its defaults, so the table also pins that closeToTray starts out on.
  Settings stays;
  Settings quits;
  quits.closeToTray = false;
  EXPECT_EQ(decide_close(false, stays), CloseAction::exit);
  EXPECT_EQ(decide_close(false, quits), CloseAction::exit);
  // Hiding takes both a tray and the setting; without a tray a hidden window could not be brought
  // back from there, so the close exits.
  EXPECT_EQ(decide_close(true, stays), CloseAction::hide);
  EXPECT_EQ(decide_close(true, quits), CloseAction::exit);
}

TEST(OnCloseRequested, ReadsSettingsAtEachClose) {
  ScratchDir scratch;
  DataDirOverride dir(scratch.path());
  const auto settings = scratch / "settings.json";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // close handler reads it.
  const auto write = [&](const char* text) { std::ofstream(settings) << text; };
  struct Case {
    const char* name;
    bool tray;
    const char* file;  // nullptr: no file
    const char* call;
  };
  // A missing or unreadable settings file counts as closeToTray on, so with a tray the window
  // hides. Without a tray the outcome is an exit whatever the file says.
  const std::vector<Case> cases = {
      {"tray, missing file", true, nullptr, "hide"},
      {"tray, broken file", true, "{not json", "hide"},
      {"tray, closeToTray on",
       true, R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":true})", "hide"},
      {"tray, closeToTray off",
       true, R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":false})", "exit:0"},
      {"no tray, closeToTray on",
       false, R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":true})", "exit:0"},
      {"no tray, missing file", false, nullptr, "exit:0"},
  };
  for (const Case& c : cases) {
    // Rows without a file need the previous row's file gone; removing a file that is not there is
    // no error.
    std::filesystem::remove(settings);
    if (c.file != nullptr) write(c.file);
    FakeDesktop desktop;
    ShellFlags flags;
    flags.tray_available = c.tray;
    on_close_requested(desktop, flags);
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{c.call}) << c.name;
  }
}

// A drop carries the regular files; each other dropped path is named to the
// page first, with why it cannot be attached.
TEST(FileDrop, DropCarriesRegularFilesAndNamesTheRestEnterAndLeaveCarryNothing) {
  ScratchDir scratch;
  std::ofstream(scratch / "a.txt") << "hello";
  std::ofstream(scratch / "b.pdf") << "pdf!";
  std::filesystem::create_directory(scratch / "folder");
  const std::string a = (scratch / "a.txt").string();
  const std::string b = (scratch / "b.pdf").string();
  const std::string folder = (scratch / "folder").string();
  const std::string missing = (scratch / "missing").string();
  const std::string fifo = (scratch / "pipe").string();
  // A pipe exists and is no directory, so it gets its own refusal text. A blocking open for
  // reading would hang here, as nothing writes to it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  FakeDesktop desktop;
  on_file_drop(desktop, DropPhase::enter, {a});
  on_file_drop(desktop, DropPhase::drop, {a, folder, b, missing, fifo});
  // A drop with nothing usable in it still ends in a drop event, with an empty list, so the page
  // learns that the drop is over.
  on_file_drop(desktop, DropPhase::drop, {folder});
  on_file_drop(desktop, DropPhase::leave, {a});
  const std::string refused = R"(emit:mail-event {"type":"attachmentRefused","error":"storage","detail":)";
  // The text contains a closing parenthesis followed by a quote, which would end a plain raw
  // string early; hence the j delimiter.
  const std::string folder_refused =
      refused + R"j("folder: Is a directory (os error 21)","errorKind":"attachmentNotAFile"})j";
  // The refusals keep the order of the dropped paths and come before the drop event, though the
  // folder lay between the two good files. Sizes are in bytes: "hello" gives 5 and "pdf!" gives 4.
  const std::vector<std::string> expected = {
      R"(emit:file-drop {"phase":"enter","files":[]})",
      folder_refused,
      refused + R"j("missing: No such file or directory (os error 2)","errorKind":"attachmentGone"})j",
      refused + R"("pipe: not a regular file","errorKind":"attachmentNotAFile"})",
      R"(emit:file-drop {"phase":"drop","files":[{"filename":"a.txt","size":5,"path":")" + a +
          R"("},{"filename":"b.pdf","size":4,"path":")" + b + R"("}]})",
      folder_refused,
      R"(emit:file-drop {"phase":"drop","files":[]})",
      R"(emit:file-drop {"phase":"leave","files":[]})",
  };
  EXPECT_EQ(desktop.calls(), expected);
  // A drop also has a side effect beyond its events: the paths it carried are now accepted as
  // attachments, while the refused ones are not.
  EXPECT_TRUE(is_allowed_attachment(a));
  EXPECT_TRUE(is_allowed_attachment(b));
  EXPECT_FALSE(is_allowed_attachment(folder));
  EXPECT_FALSE(is_allowed_attachment(fifo));
}

}  // namespace
}  // namespace tw
