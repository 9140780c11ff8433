/*
 * Checks how a mail account's folder list is fetched, decoded, given roles, sorted and cached. The
 * fixture tests run the coroutines against a scripted server that expects exact command lines, so
 * a change in the commands sent, or in their order, breaks the script. A listing goes from LIST to
 * STATUS for selectable folders still without a count, then to role assignment, sorting and the
 * cache file. The later tests call the pure helpers behind those steps directly, with tables of
 * inputs and results.
 */
#include "mail/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> paths_of(const std::vector<Folder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.path);
  return out;
}

// Builds a folder from its path, with "/" as the delimiter: "INBOX/Sent" gets the name "Sent", and
// a path without a slash is its own name. The unseen count keeps its default.
Folder folder(std::string path, std::optional<SpecialUse> role = std::nullopt, bool selectable = true) {
  Folder f;
  // Has to run before the path is moved from on the next line.
  f.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  f.path = std::move(path);
  f.delimiter = "/";
  f.specialUse = role;
  f.selectable = selectable;
  return f;
}

class FolderListTest : public MailTest {
 protected:
  // The pool is local, so a call starts without a pooled session and the script must begin with a
  // login. The limits are a parameter so that a test can shorten the timeouts.
  Result<std::vector<Folder>> list(FakeServer& server, PoolLimits limits) {
    add_fake_account(server);
    SessionPool pool(credentials_, limits);
    return run(list_folders("a1", pool));
  }
};

// STATUS is requested when LIST-STATUS is announced. SPECIAL-USE is requested when it is announced
// together with LIST-EXTENDED or LIST-STATUS, since the RETURN syntax needs one of them; announced
// alone, it leaves the plain LIST.
TEST_F(FolderListTest, TheListCommandFollowsTheAnnouncedExtensions) {
  struct Case {
    const char* capabilities;
    const char* command;
  };
  const Case cases[] = {
      {"IMAP4rev1 LIST-EXTENDED SPECIAL-USE LIST-STATUS", R"(LIST "" "*" RETURN (SPECIAL-USE STATUS (UNSEEN)))"},
      {"IMAP4rev1 LIST-STATUS", R"(LIST "" "*" RETURN (STATUS (UNSEEN)))"},
      {"IMAP4rev1 LIST-STATUS SPECIAL-USE", R"(LIST "" "*" RETURN (SPECIAL-USE STATUS (UNSEEN)))"},
      {"IMAP4rev1 LIST-EXTENDED SPECIAL-USE", R"(LIST "" "*" RETURN (SPECIAL-USE))"},
      {"IMAP4rev1 LIST-EXTENDED", R"(LIST "" "*")"},
      {"IMAP4rev1 SPECIAL-USE", R"(LIST "" "*")"},
      {"IMAP4rev1", R"(LIST "" "*")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    // The fixture outlives the loop's passes, so the account of the previous case, which points at
    // a server already gone, has to go before list() adds the next one.
    accounts_.clear();
    // The login script uses up the tags before c4. An empty listing is a success and leads to no
    // STATUS commands.
    FakeServer server({login_script(c.capabilities) + "C: c4 " + c.command + "\nS: c4 OK nothing here"},
                      fake_tls());
    auto listed = list(server, pool_limits());
    ASSERT_TRUE(listed.ok()) << format_command_error(listed.error());
    EXPECT_THAT(*listed, IsEmpty());
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// After the listing, STATUS goes out in listing order to the selectable folders without a count:
// INBOX and Papierkorb got theirs from LIST-STATUS, and Archiv cannot be selected. A refused
// STATUS or an unusable count leaves 0 and the listing goes on. The reply to c9 names another
// mailbox, yet its 6 counts for Alpha: the name in the reply is not compared with the one asked
// for.
TEST_F(FolderListTest, ListingDecodesNamesCountsUnseenAndSorts) {
  // What a small server says: an inbox in lower case, NIL and "." delimiters,
  // a non-selectable parent, a STATUS that arrives before its LIST line (its
  // count is dropped), a duplicate LIST line, a STATUS the server refuses and
  // one whose count does not fit 32 bits.
  FakeServer server({login_script("IMAP4rev1 LIST-EXTENDED SPECIAL-USE LIST-STATUS") + R"(
    C: c4 LIST "" "*" RETURN (SPECIAL-USE STATUS (UNSEEN))
    S: * STATUS "Sent Items" (UNSEEN 9)
    S: * LIST (\HasNoChildren) "." inbox
    S: * STATUS inbox (MESSAGES 10 UNSEEN 4)
    S: * LIST (\HasNoChildren \Trash) "." "Papierkorb"
    S: * STATUS "Papierkorb" (UNSEEN 1)
    S: * LIST (\Noselect \HasChildren) "." "Archiv"
    S: * LIST () "." "Archiv.2024"
    S: * LIST () NIL "Sent Items"
    S: * LIST () "." "Sent Items"
    S: * LIST () "." "Entw&APw-rfe"
    S: * LIST () "." "zeta"
    S: * LIST () "." "Alpha"
    S: c4 OK done
    C: c5 STATUS "Archiv.2024" (UNSEEN)
    S: * STATUS "Archiv.2024" (UNSEEN 2)
    S: c5 OK
    C: c6 STATUS "Sent Items" (UNSEEN)
    S: * STATUS "Sent Items" (MESSAGES 3 UNSEEN 4294967296)
    S: c6 OK
    C: c7 STATUS "Entw&APw-rfe" (UNSEEN)
    S: c7 NO [NONEXISTENT] gone
    C: c8 STATUS "zeta" (UNSEEN)
    S: * STATUS "zeta" (UNSEEN 5)
    S: c8 OK
    C: c9 STATUS "Alpha" (UNSEEN)
    S: * STATUS "somewhere else" (UNSEEN 6)
    S: c9 OK
  )"},
                    fake_tls());
  auto listed = list(server, pool_limits());
  ASSERT_TRUE(listed.ok()) << format_command_error(listed.error());
  EXPECT_THAT(server.finish(), IsEmpty());

  // Roles come first in their rank, then the rest by lower-cased path. Papierkorb has its role
  // from the \Trash attribute, Entwürfe and Sent Items from their decoded names. Archiv would
  // match by name but is not selectable, so it has none. Sent Items keeps the empty delimiter of
  // its first LIST line (NIL), not the "." of the duplicate.
  const std::vector<Folder> expected{
      {"INBOX", "INBOX", ".", SpecialUse::inbox, 4, true},
      {"Entwürfe", "Entwürfe", ".", SpecialUse::drafts, 0, true},
      {"Sent Items", "Sent Items", "", SpecialUse::sent, 0, true},
      {"Papierkorb", "Papierkorb", ".", SpecialUse::trash, 1, true},
      {"Alpha", "Alpha", ".", std::nullopt, 6, true},
      {"Archiv", "Archiv", ".", std::nullopt, 0, false},
      {"Archiv.2024", "2024", ".", std::nullopt, 2, true},
      {"zeta", "zeta", ".", std::nullopt, 5, true},
  };
  EXPECT_EQ(*listed, expected);
  // The cache must hold the finished list, with roles, counts and order, because cached reads
  // return it without repeating those steps.
  EXPECT_EQ(read_folder_list_cache("a1"), expected);
}

// Unlike a refused STATUS, which costs one count, a timeout fails the whole listing. Although LIST
// itself had succeeded, no partial list may reach the cache.
TEST_F(FolderListTest, AStatusThatTimesOutEndsTheListingAsConnectionLost) {
  FakeServer server({login_script() + R"(
    C: c4 LIST "" "*"
    S: * LIST () "/" INBOX
    S: c4 OK
    C: c5 STATUS INBOX (UNSEEN)
    W: 1000
  )"},
                    fake_tls());
  PoolLimits limits = pool_limits();
  // Must stay well below the 1000 of the script's W line, or the reply would not be late enough to
  // time out.
  limits.imap.io = 200ms;
  auto listed = list(server, limits);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), command_error_new(ErrorCode::unreachable, "connection lost"));
  EXPECT_FALSE(std::filesystem::exists(folder_list_path("a1")));
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The server's text, with its bracketed response code, becomes the error message.
TEST_F(FolderListTest, ARefusedListIsTheErrorAndWritesNothing) {
  FakeServer server({login_script() + "C: c4 LIST \"\" \"*\"\nS: c4 NO [UNAVAILABLE] try later"}, fake_tls());
  auto listed = list(server, pool_limits());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), command_error_new(ErrorCode::unreachable, "[UNAVAILABLE] try later"));
  EXPECT_FALSE(std::filesystem::exists(folder_list_path("a1")));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(FolderListTest, SpecialFoldersComeFromTheCachedListBeforeTheServer) {
  write_folder_list_cache("a1", {folder("INBOX", SpecialUse::inbox), folder("Bin", SpecialUse::trash)});
  // No account has been added yet at this point, so the answer "Bin" can come from nowhere but the
  // cached list.
  SessionPool pool(credentials_, pool_limits());
  auto trash = run(resolve_special_folder("a1", SpecialUse::trash, pool));
  ASSERT_TRUE(trash.ok());
  EXPECT_EQ(*trash, "Bin");

  // No archive in the cache: the server is asked, and has none either.
  FakeServer server({login_script() + "C: c4 LIST \"\" \"*\"\nS: * LIST () \"/\" INBOX\nS: c4 OK\n"
                                      "C: c5 STATUS INBOX (UNSEEN)\nS: c5 OK"},
                    fake_tls());
  add_fake_account(server);
  auto archive = run(resolve_special_folder("a1", SpecialUse::archive, pool));
  ASSERT_TRUE(archive.ok()) << format_command_error(archive.error());
  // A role that no folder has is a successful empty result, not an error; callers have to tell the
  // two apart.
  EXPECT_EQ(*archive, std::nullopt);
  EXPECT_THAT(server.finish(), IsEmpty());
}

// For an account that does not exist, a cached-only call gives an empty list as a success, while
// the same call with the flag off fails with noAccount.
TEST_F(FolderListTest, CachedOnlyNeverTouchesTheNetwork) {
  SessionPool pool(credentials_, pool_limits());
  auto none = run(mail_folders("no-such-account", true, pool));
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());
  write_folder_list_cache("a1", {folder("INBOX", SpecialUse::inbox)});
  auto cached = run(mail_folders("a1", true, pool));
  ASSERT_TRUE(cached.ok());
  EXPECT_THAT(paths_of(*cached), ElementsAre("INBOX"));
  auto unknown = run(mail_folders("no-such-account", false, pool));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, ErrorCode::noAccount);
}

// The exact path "INBOX" outranks its attributes; "Inbox" does not count, as paths are expected to
// be normalised before. Otherwise the first attribute that names a role decides, so \sent before
// \trash gives sent, and \all is passed over to reach \junk. Attributes are expected in lower
// case.
TEST(FolderRoles, ByAttributes) {
  struct Case {
    const char* path;
    std::vector<std::string> attributes;
    std::optional<SpecialUse> role;
  };
  const Case cases[] = {
      {"INBOX", {"\\trash"}, SpecialUse::inbox},
      {"Inbox", {}, std::nullopt},
      {"x", {"\\haschildren", "\\sent", "\\trash"}, SpecialUse::sent},
      {"x", {"\\all", "\\junk"}, SpecialUse::junk},
      {"x", {"\\archive"}, SpecialUse::archive},
      {"x", {"\\drafts"}, SpecialUse::drafts},
      {"x", {"\\trash"}, SpecialUse::trash},
      {"x", {"\\flagged", "\\all"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(special_use_from_attributes(c.path, c.attributes), c.role);
  }
}

// The whole name has to match, ignoring case even for "Ü". A trailing blank, as in "Sent ", is
// enough to miss.
TEST(FolderRoles, ByNameInEnglishAndGerman) {
  struct Case {
    const char* name;
    std::optional<SpecialUse> role;
  };
  const Case cases[] = {
      {"Drafts", SpecialUse::drafts},       {"Entwürfe", SpecialUse::drafts},
      {"ENTWÜRFE", SpecialUse::drafts},     {"Sent", SpecialUse::sent},
      {"Gesendet", SpecialUse::sent},       {"Sent Items", SpecialUse::sent},
      {"SENT MESSAGES", SpecialUse::sent},  {"Gesendete Objekte", SpecialUse::sent},
      {"Archive", SpecialUse::archive},     {"Archiv", SpecialUse::archive},
      {"Archives", SpecialUse::archive},    {"Junk", SpecialUse::junk},
      {"Spam", SpecialUse::junk},           {"Junk E-Mail", SpecialUse::junk},
      {"Trash", SpecialUse::trash},         {"Papierkorb", SpecialUse::trash},
      {"Deleted Items", SpecialUse::trash}, {"Deleted Messages", SpecialUse::trash},
      {"Inbox", std::nullopt},              {"Sent ", std::nullopt},
      {"Gelöscht", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(special_use_from_name(c.name), c.role);
  }
}

// Length is that of the full path, not the name: "Sent Items" and "INBOX/Sent" both have 10
// characters, so list order decides. In the last case Junk and Spam tie at 4 in the same way, and
// Spam is left without a role.
TEST(FolderRoles, NameRolesGoToTheShortestSelectableUnclaimedFolder) {
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::vector<std::optional<SpecialUse>> roles;
  };
  const Case cases[] = {
      {"shorter path wins", {folder("INBOX/Sent"), folder("Sent")}, {std::nullopt, SpecialUse::sent}},
      {"equal lengths: the first listed wins",
       {folder("Sent Items"), folder("INBOX/Sent")},
       {SpecialUse::sent, std::nullopt}},
      {"an attribute role blocks the name role",
       {folder("Outbox", SpecialUse::sent), folder("Sent")},
       {SpecialUse::sent, std::nullopt}},
      {"a non-selectable folder gets no role by name",
       {folder("Trash", std::nullopt, false), folder("Deleted Items")},
       {std::nullopt, SpecialUse::trash}},
      {"a folder with a role keeps it",
       {folder("Spam", SpecialUse::archive)},
       {SpecialUse::archive}},
      {"every role by name once",
       {folder("Drafts"), folder("Sent"), folder("Trash"), folder("Junk"), folder("Archive"), folder("Spam")},
       {SpecialUse::drafts, SpecialUse::sent, SpecialUse::trash, SpecialUse::junk, SpecialUse::archive,
        std::nullopt}},
  };
  // Copied on purpose: the roles are assigned in place and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    assign_roles_by_name(c.folders);
    std::vector<std::optional<SpecialUse>> roles;
    for (const auto& f : c.folders) roles.push_back(f.specialUse);
    EXPECT_EQ(roles, c.roles);
  }
}

// "B" lands between "ab" and "c" because case is ignored. "Äpfel" comes last, as its first UTF-8
// byte is higher than any ASCII letter; the order is not that of a dictionary.
TEST(FolderRoles, OrderIsRoleRankThenLowerCasedPath) {
  std::vector<Folder> folders{folder("c"),
                              folder("Junk", SpecialUse::junk),
                              folder("B"),
                              folder("Trash", SpecialUse::trash),
                              folder("ab"),
                              folder("a"),
                              folder("Archive", SpecialUse::archive),
                              folder("Sent", SpecialUse::sent),
                              folder("Drafts", SpecialUse::drafts),
                              folder("INBOX", SpecialUse::inbox),
                              folder("Äpfel")};
  std::stable_sort(folders.begin(), folders.end(), folder_order);
  EXPECT_THAT(paths_of(folders),
              ElementsAre("INBOX", "Drafts", "Sent", "Archive", "Junk", "Trash", "a", "ab", "B", "c", "Äpfel"));
}

// INBOX is case-insensitive in IMAP and becomes upper case, but just as a whole name. Other names
// are decoded from modified UTF-7, where "&APw-" is "ü".
TEST(FolderNames, DecodingAndStatusCounts) {
  EXPECT_EQ(decode_mailbox_name("iNbOx"), "INBOX");
  EXPECT_EQ(decode_mailbox_name("inboxes"), "inboxes");
  EXPECT_EQ(decode_mailbox_name("Entw&APw-rfe"), "Entwürfe");

  auto status = [](std::vector<ImapValue> items) { return ImapValue(ImapValue::List{std::move(items)}); };
  auto atom = [](const char* text) { return ImapValue(ImapValue::Atom{text}); };
  EXPECT_EQ(unseen_from_status(status({atom("MESSAGES"), atom("3"), atom("unseen"), atom("2")})), 2u);
  EXPECT_EQ(unseen_from_status(status({atom("UNSEEN"), atom("4294967295")})), 4294967295u);
  // One more than the largest 32-bit value gives no count instead of wrapping to 0.
  EXPECT_EQ(unseen_from_status(status({atom("UNSEEN"), atom("4294967296")})), std::nullopt);
  // The first UNSEEN decides: its unreadable value is not made good by the valid pair after it.
  EXPECT_EQ(unseen_from_status(status({atom("UNSEEN"), atom("many"), atom("UNSEEN"), atom("1")})), std::nullopt);
  EXPECT_EQ(unseen_from_status(status({atom("MESSAGES"), atom("UNSEEN")})), std::nullopt);
  EXPECT_EQ(unseen_from_status(atom("UNSEEN")), std::nullopt);

  // Atoms and strings both count as attributes; NIL and nested lists are skipped, not treated as
  // errors.
  const std::vector<ImapValue> attributes{atom("\\HasChildren"), ImapValue(ImapValue::Nil{}),
                                          ImapValue(ImapValue::Str{ImapBytes("\\Sent")}), status({})};
  EXPECT_THAT(lowercase_attributes(attributes), ElementsAre("\\haschildren", "\\sent"));
}

// A trailing delimiter gives an empty name, an empty delimiter means no hierarchy ("A.B" stays
// whole), and a delimiter of several characters is skipped in full, so "x::y::z" gives "z". Both
// \nonexistent and \noselect make a folder non-selectable.
TEST(FolderNames, NamesAfterTheLastDelimiter) {
  const std::vector<ListedMailbox> entries{
      {"A/B/C", "/", {}, 1}, {"A/B/", "/", {}, std::nullopt}, {"A.B", "", {}, std::nullopt},
      {"x::y::z", "::", {"\\nonexistent"}, std::nullopt}, {"plain", "/", {"\\noselect"}, std::nullopt}};
  auto folders = folders_from_list(entries);
  std::vector<std::string> names;
  for (const auto& f : folders) names.push_back(f.name);
  EXPECT_THAT(names, ElementsAre("C", "", "A.B", "z", "plain"));
  EXPECT_EQ(folders[0].unseen, 1u);
  EXPECT_TRUE(folders[0].selectable);
  EXPECT_FALSE(folders[3].selectable);
  EXPECT_FALSE(folders[4].selectable);
}

}  // namespace
}  // namespace tw::test
