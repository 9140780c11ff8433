/*
 * Draws random but repeatable values for the record types, from single booleans and texts up to
 * nested drafts and folder caches. Small draws are wrapped by maybe and list into optionals and
 * vectors, and the record makers are put together from these. All of them pull from one engine, so
 * the seed together with the order of calls decides each value, and one draw more or less changes
 * what follows it.
 */
#pragma once
// Random records for write-then-read properties: texts with quotes,
// backslashes, control characters and non-ASCII letters, absent and present
// optionals, empty and filled lists, integers at their range ends.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/account.hpp"
#include "records/attachment.hpp"
#include "records/contact.hpp"
#include "records/detail.hpp"
#include "records/draft.hpp"
#include "records/events.hpp"
#include "records/folder.hpp"
#include "records/message.hpp"
#include "records/settings.hpp"

namespace tw::testing {

class RecordGen {
 public:
  explicit RecordGen(std::uint32_t seed) : rng_(seed) {}

  bool flip() { return pick(2) == 0; }
  // The result runs from 0 to n - 1, so it can index an array of n elements. n must be at least 1:
  // with 0 the subtraction wraps and the range becomes all of size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string text() {
    // Each piece is whole text on its own, so joining them never splits a multi-byte letter, yet
    // neighbours can form pairs such as a backslash right before a quote.
    static const char* const PIECES[] = {
        "a",   "Z",  " ",   "0",       "\"",           "\\",       "/",          "\t",       "\n",  "\x01",
        "\x1f", "\x7f", "\u00E4", "\u00DF", "\u20AC", "\U0001F600", "\u2028", "<id@host>", "INBOX", "",
    };
    std::string s;
    const std::size_t n = pick(12);
    for (std::size_t i = 0; i < n; ++i) s += PIECES[pick(std::size(PIECES))];
    return s;
  }

  template <typename T>
  T integer() {
    // Three branches in four give a fixed edge value. For unsigned types the minimum is 0 too, so
    // two of the four branches give 0.
    switch (pick(4)) {
      case 0: return std::numeric_limits<T>::min();
      case 1: return std::numeric_limits<T>::max();
      case 2: return T{0};
      default: return std::uniform_int_distribution<T>(std::numeric_limits<T>::min(),
                                                       std::numeric_limits<T>::max())(rng_);
    }
  }
  // Masking keeps the ends of the wider draw: 0 stays 0 and 4294967295 becomes 65535.
  std::uint16_t u16() { return static_cast<std::uint16_t>(integer<std::uint32_t>() & 0xFFFF); }

  template <typename F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    // make runs only when a value is wanted, so an absent optional uses up the coin flip alone.
    if (flip()) return std::nullopt;
    return make();
  }
  template <typename F>
  auto list(F make) -> std::vector<decltype(make())> {
    std::vector<decltype(make())> items;
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) items.push_back(make());
    return items;
  }
  std::vector<std::string> texts() { return list([&] { return text(); }); }

  ServerSettings server_settings() {
    // A braced list is evaluated left to right, so the draws happen in member order; plain
    // function arguments would promise no order.
    return {text(), u16(), flip() ? Security::tls : Security::starttls,
            text(), u16(), flip() ? Security::tls : Security::starttls};
  }
  Identity identity() { return {text(), text()}; }
  Account account() {
    return {text(), text(), text(), server_settings(), text(), text(), list([&] { return identity(); }), flip()};
  }
  AccountInput account_input() { return {text(), text(), text(), server_settings()}; }
  AccountUpdate account_update() {
    // The list inside an optional can be absent, present but empty, or filled, so a reader that
    // confuses the first two is caught.
    return {maybe([&] { return text(); }), maybe([&] { return text(); }),
            maybe([&] { return list([&] { return identity(); }); }), maybe([&] { return flip(); }),
            maybe([&] { return text(); })};
  }
  SettingsPatch settings_patch() {
    // Only the values 0 to 2 are drawn; a further enumerator would stay out until the bound is
    // raised.
    return {maybe([&] { return static_cast<Theme>(pick(3)); }), maybe([&] { return flip(); }),
            maybe([&] { return flip(); }), maybe([&] { return flip(); })};
  }
  ListOptions list_options() { return {flip(), maybe([&] { return integer<std::uint32_t>(); })}; }
  MessageRef message_ref() { return {text(), text(), integer<std::uint32_t>()}; }
  Address address() { return {maybe([&] { return text(); }), text()}; }
  MessageSummary message_summary() {
    MessageSummary s;
    s.accountId = text();
    s.folder = text();
    s.uid = integer<std::uint32_t>();
    s.messageId = maybe([&] { return text(); });
    s.inReplyTo = maybe([&] { return text(); });
    // Building each element from a string asks no more of the list's type than that; the vector
    // from texts() lives until the loop ends.
    for (auto& reference : texts()) s.references.emplace_back(reference);
    s.subject = text();
    s.from = maybe([&] { return address(); });
    s.to = list([&] { return address(); });
    s.cc = list([&] { return address(); });
    s.date = text();
    s.seen = flip();
    s.flagged = flip();
    s.answered = flip();
    s.draft = flip();
    s.hasAttachments = flip();
    s.size = integer<std::uint64_t>();
    return s;
  }
  FolderCache folder_cache() {
    return {integer<std::uint32_t>(), integer<std::uint32_t>(), list([&] { return message_summary(); }),
            integer<std::uint32_t>(), flip()};
  }
  AttachmentInfo attachment_info() {
    return {integer<std::uint64_t>(), text(), text(), integer<std::uint64_t>(), maybe([&] { return text(); })};
  }
  MessageDetail message_detail() {
    MessageDetail d;
    d.accountId = text();
    d.folder = text();
    d.uid = integer<std::uint32_t>();
    d.subject = text();
    d.from = maybe([&] { return address(); });
    d.to = list([&] { return address(); });
    d.cc = list([&] { return address(); });
    d.bcc = list([&] { return address(); });
    d.replyTo = list([&] { return address(); });
    d.date = text();
    d.messageId = maybe([&] { return text(); });
    d.inReplyTo = maybe([&] { return text(); });
    d.references = texts();
    d.html = maybe([&] { return text(); });
    d.text = maybe([&] { return text(); });
    d.hasRemoteContent = flip();
    d.attachments = list([&] { return attachment_info(); });
    d.flagged = flip();
    d.draft = flip();
    return d;
  }
  AttachmentSource attachment_source() {
    return {text(), text(), integer<std::uint32_t>(), integer<std::uint64_t>()};
  }
  OutgoingAttachment outgoing_attachment() {
    return {text(), integer<std::uint64_t>(), maybe([&] { return text(); }),
            maybe([&] { return attachment_source(); })};
  }
  Draft draft() {
    Draft d;
    d.id = text();
    d.accountId = text();
    d.from = text();
    d.to = texts();
    d.cc = texts();
    d.bcc = texts();
    d.subject = text();
    d.html = text();
    d.text = maybe([&] { return text(); });
    d.inReplyTo = maybe([&] { return text(); });
    d.references = maybe([&] { return texts(); });
    d.replyToRef = maybe([&] { return message_ref(); });
    d.attachments = list([&] { return outgoing_attachment(); });
    d.serverRef = maybe([&] { return message_ref(); });
    d.updatedAt = integer<std::int64_t>();
    return d;
  }
  Folder folder() {
    return {text(), text(), text(), maybe([&] { return static_cast<SpecialUse>(pick(6)); }),
            integer<std::uint32_t>(), flip()};
  }
  Settings settings() { return {static_cast<Theme>(pick(3)), flip(), flip(), flip()}; }
  Contact contact() {
    return {maybe([&] { return text(); }), text(), integer<std::uint32_t>(), integer<std::int64_t>()};
  }
  ContactMap contact_map() {
    ContactMap map;
    const std::size_t n = pick(5);
    // A key drawn twice, such as the empty text, overwrites the earlier contact, so the map may
    // hold fewer than n entries.
    for (std::size_t i = 0; i < n; ++i) map[text()] = contact();
    return map;
  }

 private:
  // Advanced by each draw, which is why the makers are not const.
  std::mt19937 rng_;
};

}  // namespace tw::testing
