/*
 * Checks which commands a page may call and pins the list of those granted. A table of calls, each
 * with area, command, window and origin, is put to capability_allows; the grant itself is then
 * walked entry by entry for order, scope and agreement with that same check. The last test covers
 * glob_matches on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/capability.hpp"

namespace tw {
namespace {

TEST(Capability, ChecksCommandWindowAndOrigin) {
  struct Case {
    const char* area;
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // Window name and origin must both fit: main2 fails on the name, main from a remote page on the
  // origin. The row with appversion and an empty command guards the border between the two parts,
  // since app and version joined without a separator would read the same.
  const std::vector<Case> cases = {
      {"app", "version", "main", true, true},
      {"app", "bundle_type", "main", true, true},
      {"event", "listen", "main", true, true},
      {"event", "unlisten", "main", true, true},
      {"resources", "close", "main", true, true},
      {"updater", "check", "main", true, true},
      {"updater", "download", "main", true, true},
      {"updater", "install", "main", true, true},
      {"process", "restart", "main", true, true},
      {"window", "is_maximized", "main", true, true},
      {"webview", "internal_toggle_devtools", "main", true, true},
      // another window, or a page that is not the program's own
      {"app", "version", "settings", true, false},
      {"app", "version", "", true, false},
      {"app", "version", "main2", true, false},
      {"app", "version", "main", false, false},
      {"event", "listen", "other", false, false},
      // never granted
      {"process", "exit", "main", true, false},
      {"updater", "download_and_install", "main", true, false},
      {"app", "exit", "main", true, false},
      {"app", "set_app_theme", "main", true, false},
      {"window", "minimize", "main", true, false},
      {"window", "close", "main", true, false},
      {"webview", "create_webview_window", "main", true, false},
      {"dialog", "open", "main", true, false},
      {"dialog", "message", "main", true, false},
      {"opener", "open_url", "main", true, false},
      {"autostart", "enable", "main", true, false},
      {"window-state", "restore_state", "main", true, false},
      {"", "", "main", true, false},
      {"app", "", "main", true, false},
      {"appversion", "", "main", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_allows({c.area, c.command}, {c.window, c.local}), c.allowed)
        << c.area << "." << c.command << " from " << c.window << (c.local ? " (local)" : " (remote)");
  }
}

TEST(Capability, GrantIsOrderedAndEveryEntryIsLocalToMain) {
  const auto grant = main_window_grant();
  // Granting or withdrawing a command has to change this number too.
  EXPECT_EQ(grant.size(), 96u);
  for (std::size_t i = 1; i < grant.size(); ++i) {
    const std::string prev = std::string(grant[i - 1].id.area) + "|" + std::string(grant[i - 1].id.command);
    const std::string next = std::string(grant[i].id.area) + "|" + std::string(grant[i].id.command);
    // Strictly less, so duplicates fail as well. The separator sorts after letters and the hyphen,
    // so a window-state key would come before a window key.
    EXPECT_LT(prev, next);
  }
  for (const GrantedCommand& g : grant) {
    EXPECT_EQ(g.entry.context, ExecutionContext::local);
    // windows[0] is read next, so an empty list must end the test here.
    ASSERT_EQ(g.entry.windows.size(), 1u);
    EXPECT_EQ(g.entry.windows[0], "main");
    EXPECT_TRUE(g.entry.webviews.empty());
    EXPECT_TRUE(capability_allows(g.id, {"main", true})) << g.id.area << "." << g.id.command;
  }
}

TEST(GlobMatches, HandlesWildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The whole text must match: in m*n the star covers "ai" of main, but mainx has a letter left
  // over. A star may cover nothing; a question mark needs one character. The long run of a's has
  // no b, so each way of splitting it among the stars fails.
  const std::vector<Case> cases = {
      {"main", "main", true},      {"main", "mai", false},    {"main", "mainx", false},
      {"*", "", true},             {"*", "anything", true},   {"m*n", "main", true},
      {"m*n", "mainx", false},     {"?ain", "main", true},    {"?ain", "ain", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false},        {"a**b", "ab", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace tw
