/*
 * Calls the framework commands as a page would and checks the reply, which carries a success flag
 * and a text. A dotted name is parsed into area and command, then run with string arguments and
 * the origin of the call. The commands work on the listeners and resources held by the fixture, so
 * the tests can inspect those tables directly after a call or fill them beforehand. Refused calls
 * and bad arguments are checked by their exact texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app_context.hpp"
#include "platform/framework_commands.hpp"

namespace tw {
namespace {

class FrameworkCommandsTest : public testing::Test {
 protected:
  // By default the call comes from the main window showing a local page, the origin that is
  // granted access. Tests of refusals pass another window or a false second field for a remote
  // page.
  FrameworkReply run(std::string_view name, std::vector<std::string> args = {},
                     CallOrigin origin = {"main", true}) {
    const auto id = parse_framework_command(name);
    EXPECT_TRUE(id) << name;
    return commands.run(*id, args, origin);
  }

  // The order of these members matters: commands is built from the three before it, and members
  // are initialised in the order they are declared.
  AppContext context = build_app_context(AssetTable{});
  EventListeners listeners;
  ResourceTable resources;
  FrameworkCommands commands{context, listeners, resources, "deb"};
};

TEST_F(FrameworkCommandsTest, AnswersTheAppQueries) {
  const FrameworkReply version = run("app.version");
  EXPECT_TRUE(version.ok);
  // The text is JSON, so a string reply includes its own quotation marks.
  EXPECT_EQ(version.text, "\"1.0.0-beta.6\"");
  const FrameworkReply kind = run("app.bundle_type");
  EXPECT_TRUE(kind.ok);
  EXPECT_EQ(kind.text, "\"deb\"");
}

TEST_F(FrameworkCommandsTest, TrayLookupHandsOutAHandleOnlyForTheBuiltIcon) {
  struct Case {
    bool built;
    std::vector<std::string> args;
    bool handle;
  };
  const Case cases[] = {
      {true, {"main"}, true},
      {false, {"main"}, false},
      {true, {"other"}, false},
  };
  for (const Case& c : cases) {
    // Whether the tray icon was built is fixed at construction, so each case needs its own object.
    // It still uses the fixture's resource table, where the handle is looked up below.
    FrameworkCommands with_tray{context, listeners, resources, "deb", c.built};
    const FrameworkReply reply = with_tray.run({"tray", "get_by_id"}, c.args, {"main", true});
    ASSERT_TRUE(reply.ok) << c.args[0];
    if (!c.handle) {
      EXPECT_EQ(reply.text, "null");
      continue;
    }
    // A successful lookup answers with the resource id as a decimal number, and the same text
    // serves as the argument that closes it.
    const auto rid = static_cast<std::uint32_t>(std::stoul(reply.text));
    ASSERT_TRUE(resources.get<TrayHandle>(rid));
    EXPECT_TRUE(with_tray.run({"resources", "close"}, std::vector<std::string>{reply.text}, {"main", true}).ok);
  }
  FrameworkCommands with_tray{context, listeners, resources, "deb", true};
  EXPECT_FALSE(with_tray.run({"tray", "get_by_id"}, std::vector<std::string>{"main"}, {"main", false}).ok) << "a remote page";
  // A missing argument is an error, unlike an unknown tray id, which succeeds with null.
  EXPECT_FALSE(with_tray.run({"tray", "get_by_id"}, std::vector<std::string>{}, {"main", true}).ok);
}

TEST_F(FrameworkCommandsTest, RefusesWhatIsNotGrantedOrNotImplemented) {
  struct Case {
    const char* name;
    CallOrigin origin;
  };
  const std::vector<Case> cases = {
      {"app.version", {"main", false}},       // remote page
      {"app.version", {"other", true}},       // another window
      {"app.exit", {"main", true}},           // never granted
      {"dialog.open", {"main", true}},        // area not granted
      {"window.minimize", {"main", true}},    // changes the window
      {"window.is_maximized", {"main", true}},  // granted, but the page never uses it
      {"app.name", {"main", true}},
  };
  for (const Case& c : cases) {
    const FrameworkReply reply = run(c.name, {}, c.origin);
    EXPECT_FALSE(reply.ok) << c.name;
    // Commands that are not granted and commands that are not implemented get the same text, so
    // the page cannot tell the two apart.
    EXPECT_EQ(reply.text, std::string(c.name) + " not allowed");
  }
}

TEST_F(FrameworkCommandsTest, ListenAndUnlistenTrackThePageListeners) {
  EXPECT_TRUE(run("event.listen", {"mail-event", "3"}).ok);
  EXPECT_TRUE(run("event.listen", {"mail-event", "4"}).ok);
  // Two listener ids are now registered for one event. Removing 3 must leave the event listened to
  // through 4, and it stops counting only when 4 goes too.
  EXPECT_TRUE(listeners.has_listener("mail-event"));
  EXPECT_FALSE(listeners.has_listener("mailto"));
  EXPECT_TRUE(run("event.unlisten", {"mail-event", "3"}).ok);
  EXPECT_TRUE(listeners.has_listener("mail-event"));
  EXPECT_TRUE(run("event.unlisten", {"mail-event", "4"}).ok);
  EXPECT_FALSE(listeners.has_listener("mail-event"));
  // A listen from a remote page changes nothing.
  EXPECT_FALSE(run("event.listen", {"mail-event", "5"}, {"main", false}).ok);
  EXPECT_FALSE(listeners.has_listener("mail-event"));
}

TEST_F(FrameworkCommandsTest, RejectsBadArgumentsNamingCommandAndKey) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* text;
  };
  // The argument count is reported under the key args, and a bad value under its own key. An id
  // such as "99" is well formed but absent from the fixture's fresh table, so it gets a different
  // text from "abc".
  const std::vector<Case> cases = {
      {"event.listen", {"mail-event"}, "command event.listen: invalid argument args: expected an event name and a listener id"},
      {"event.listen", {"mail event", "1"}, "command event.listen: invalid argument event: not a valid event name"},
      {"event.listen", {"", "1"}, "command event.listen: invalid argument event: not a valid event name"},
      {"event.listen", {"mail-event", "-1"}, "command event.listen: invalid argument id: not a listener id"},
      {"event.unlisten", {"mail-event", "1x"}, "command event.unlisten: invalid argument id: not a listener id"},
      {"resources.close", {}, "command resources.close: invalid argument args: expected a resource id"},
      {"resources.close", {"abc"}, "command resources.close: invalid argument rid: not a resource id"},
      {"resources.close", {"99"}, "command resources.close: invalid argument rid: no such resource"},
  };
  for (const Case& c : cases) {
    const FrameworkReply reply = run(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.text, c.text);
  }
}

TEST_F(FrameworkCommandsTest, ClosingAResourceReleasesItOnce) {
  auto held = std::make_shared<int>(1);
  const std::uint32_t rid = resources.add(held);
  std::weak_ptr<int> watch = held;
  // From here the table holds the only strong reference, so the weak pointer expires exactly when
  // closing lets go of the object.
  held.reset();
  EXPECT_TRUE(run("resources.close", {std::to_string(rid)}).ok);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(run("resources.close", {std::to_string(rid)}).ok);
}

TEST(ParseFrameworkCommand, SplitsAreaAndCommand) {
  const auto id = parse_framework_command("event.listen");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->area, "event");
  EXPECT_EQ(id->command, "listen");
  // A name needs a dot with text on both sides of it: "mail_list" has no dot, ".listen" no area
  // and "event." no command.
  for (const char* name : {"mail_list", ".listen", "event.", ""}) {
    EXPECT_FALSE(parse_framework_command(name)) << name;
  }
}

}  // namespace
}  // namespace tw
