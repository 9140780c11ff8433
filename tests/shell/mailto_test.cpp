/*
 * Follows mailto links from command-line arguments into a MailtoQueue and out through take().
 * Queuing a link also emits a "mailto" event whose payload is null, so the event is a mere signal
 * and the link itself has to be fetched from the queue.
 */
#include <gtest/gtest.h>

#include "shell/fake_desktop.hpp"
#include "shell/mailto.hpp"

namespace tw {
namespace {

using testing::FakeDesktop;

// The first argument is skipped even if it looks like a link, the scheme matches in either case,
// and a leading blank disqualifies an argument.
TEST(HandleCliMailto, QueuesMailtoArgumentsAfterTheProgramPathUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/tarnwick-mail", "MAILTO:Someone"}, {"MAILTO:Someone"}},
      {{"/usr/bin/tarnwick-mail", "mailto:"}, {"mailto:"}},
      {{"/usr/bin/tarnwick-mail", "mailto", "https://x.example/", "--hidden"}, {}},
      {{"mailto:program-path", "--hidden"}, {}},
      {{"p", "mailto:a@b.c?subject=Hi%20there", "x", "Mailto:c@d.e"}, {"mailto:a@b.c?subject=Hi%20there", "Mailto:c@d.e"}},
      {{" mailto:leading-blank"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    MailtoQueue queue;
    handle_cli_mailto(desktop, c.args, queue);
    EXPECT_EQ(queue.take(), c.queued) << (c.args.size() > 1 ? c.args[1] : "");
    // One signal per queued link: two links give two equal entries, none gives an empty list.
    EXPECT_EQ(desktop.calls(), std::vector<std::string>(c.queued.size(), "emit:mailto null"));
  }
}

TEST(MailtoQueue, TakeReturnsEverythingInArrivalOrderAndEmpties) {
  FakeDesktop desktop;
  MailtoQueue queue;
  handle_cli_mailto(desktop, {"p", "mailto:a", "mailto:b"}, queue);
  queue_mailto(desktop, "mailto:c", queue);
  EXPECT_EQ(queue.take(), (std::vector<std::string>{"mailto:a", "mailto:b", "mailto:c"}));
  EXPECT_TRUE(queue.take().empty());
}

// "--hidden" must match exactly: "--HIDDEN" and "--hidden=1" still show the window. It holds back
// the window, not the queuing.
TEST(OnSecondInstance, QueuesThenShowsUnlessHidden) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {{"p"}, {"show"}},
      {{"p", "mailto:x"}, {"emit:mailto null", "show"}},
      {{"p", "--hidden"}, {}},
      {{"p", "mailto:x", "--hidden"}, {"emit:mailto null"}},
      {{"p", "--HIDDEN"}, {"show"}},
      {{"p", "--hidden=1"}, {"show"}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    MailtoQueue queue;
    on_second_instance(desktop, c.args, "/tmp", queue);
    EXPECT_EQ(desktop.calls(), c.calls) << c.args.back();
  }
}

}  // namespace
}  // namespace tw
