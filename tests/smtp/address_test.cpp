/*
 * Runs tables of addresses through the two functions that prepare an address for the SMTP
 * envelope. envelope_address_problem gives no value for a usable address and otherwise a text
 * naming the fault; envelope_mailbox then yields the form that goes on the wire. The part before
 * the "@" must be ASCII, while a domain may be international as long as it maps to a valid host
 * name.
 */
#include "smtp/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

TEST(EnvelopeAddress, AcceptsMailboxesAndNamesWhatIsWrongWithTheRest) {
  struct Case {
    std::string address;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"alice@tarnwick.test", std::nullopt},
      {"first.last+tag@sub.example.org", std::nullopt},
      {"\"john doe\"@example.org", std::nullopt},
      {"juergen@b\xc3\xbc" "cher.example", std::nullopt},
      {"j\xc3\xbcrgen@example.test", "Invalid email user"},
      {"\"j\xc3\xbcrgen\"@example.test", "Invalid email user"},
      {"a@\xe2\x98\x83.example", "Invalid email domain"},
      {"user@[127.0.0.1]", std::nullopt},
      {"user@[IPv6:::1]", std::nullopt},
      {"a@b@c.test", "Invalid email user"},
      {"no-at-sign", "Missing domain or user"},
      {"@example.org", "Missing domain or user"},
      {"user@", "Missing domain or user"},
      {"", "Missing domain or user"},
      {"a<b@example.org", "Unbalanced angle bracket"},
      {"a@example.org> SIZE=1", "Unbalanced angle bracket"},
      {"a b@example.org", "Invalid email user"},
      {".a@example.org", "Invalid email user"},
      {"a..b@example.org", "Invalid email user"},
      {"a@exa mple.org", "Invalid email domain"},
      {"a@-example.org", "Invalid email domain"},
      {"a@example..org", "Invalid email domain"},
      {"a@[999.1.1.1]", "Invalid email domain"},
      // Characters beyond ASCII whose ASCII form is no part of a host name:
      // fullwidth ">", "@", "=" and the ideographic space.
      {"a@ex\xef\xbc\x9e" "ample.org", "Invalid email domain"},
      {"a@tarnwick.test\xef\xbc\x9e\xe3\x80\x80\xef\xbc\xae\xef\xbc\xaf\xef\xbc\xb4\xef\xbc\xa9\xef\xbc\xa6"
       "\xef\xbc\xb9\xef\xbc\x9d\xef\xbc\xae\xef\xbc\xa5\xef\xbc\xb6\xef\xbc\xa5\xef\xbc\xb2",
       "Invalid email domain"},
      {"a@x\xef\xbc\xa0" "evil.example", "Invalid email domain"},
      {"a@example.org\r\nRCPT TO:<b@example.org>", "Invalid input"},
      {std::string("a\0b@example.org", 15), "Invalid input"},
      {"a\xff@example.org", "Invalid input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Comparing the optional checks both directions: an accepted address must give no text, and a
    // refused one exactly the listed text.
    EXPECT_EQ(envelope_address_problem(c.address), c.problem);
  }
}

TEST(EnvelopeAddress, InternationalDomainsGoOutInTheirAsciiForm) {
  struct Case {
    std::string address;
    std::string mailbox;
  };
  // Converting a domain also lowers its letters, as "B\xc3\x9c" "CHER" shows, but a domain that is
  // plain ASCII already keeps its capitals, as in "Example.org". Quoted users and address literals
  // pass through unchanged.
  const Case cases[] = {
      {"x@b\xc3\xbc" "cher.example", "x@xn--bcher-kva.example"},
      {"x@mail.B\xc3\x9c" "CHER.example", "x@mail.xn--bcher-kva.example"},
      {"x@xn--bcher-kva.example", "x@xn--bcher-kva.example"},
      {"First.Last@Example.org", "First.Last@Example.org"},
      {"\"john doe\"@example.org", "\"john doe\"@example.org"},
      {"user@[127.0.0.1]", "user@[127.0.0.1]"},
      // Fullwidth letters and the ideographic full stop map to host name
      // characters.
      {"x@\xef\xbd\x85" "xample\xe3\x80\x82" "org", "x@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The address must pass the check before its wire form is asked for, in the order a sender
    // needs.
    EXPECT_EQ(envelope_address_problem(c.address), std::nullopt);
    EXPECT_EQ(envelope_mailbox(c.address), c.mailbox);
  }
}

}  // namespace
}  // namespace tw
