#pragma once
// The contact book: addresses learnt from sent mail and listed messages,
// ranked as suggestions for the composer's recipient fields. One map from the
// trimmed, lower-cased address to its Contact, loaded from contacts.json at
// first use and written back whole after every recording.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/contact.hpp"
#include "store/clock.hpp"

namespace tw {

// At most this many contacts come back from one suggestion.
inline constexpr std::size_t SUGGESTION_LIMIT = 8;

// Keys starting with one of these are automated senders, never recorded.
inline constexpr std::array<std::string_view, 5> BLOCKED_CONTACT_PREFIXES{"noreply", "no-reply", "postmaster",
                                                                          "mailer-daemon", "bounce"};

// One address to record, with the display name seen beside it.
struct ContactEntry {
  std::string address;
  std::optional<std::string> name;
};

// Where the book's writes of contacts.json run: the caller's thread unless
// the book is given another place.
using ContactSaving = std::function<void(std::function<void()>)>;

class ContactBook {
 public:
  explicit ContactBook(UnixMillisClock clock = unix_millis_now, ContactSaving saving = {});
  ContactBook(const ContactBook&) = delete;
  ContactBook& operator=(const ContactBook&) = delete;

  // Adds `weight` uses to each entry's contact and saves contacts.json
  // (through `saving`: suggestions see the change at once, the file once
  // the save has run; a later save always writes the later book),
  // skipping addresses without "@", automated senders and the `excluded`
  // own addresses (ASCII letters compared case-insensitively). A failed save
  // is logged under "[contacts] "; the change stays in memory either way.
  // While contacts.json exists but cannot be read, nothing is recorded and
  // the reason is logged the same way, so the stored book is never replaced
  // by one built on nothing. No entries: nothing is loaded or written.
  void record(const std::vector<ContactEntry>& entries, std::uint32_t weight,
              const std::vector<std::string>& excluded);

  // The best matches for `query` (trimmed, lower-cased), highest score
  // first, equal scores by address; none for a blank query, and none while
  // contacts.json exists but cannot be read.
  std::vector<Contact> suggest(std::string_view query);

 private:
  struct Locked {
    std::unique_lock<std::mutex> guard;
    // Null while contacts.json exists but cannot be read: `unread` says why.
    ContactMap* contacts;
    std::string unread;
  };
  // Locks the book, loading contacts.json until a load succeeds; a missing
  // file or one that does not parse gives an empty book. Never reloaded
  // once loaded.
  Locked lock_contacts();
  // Writes the book as it is now, unless a save already wrote this change.
  void save(const std::filesystem::path& file);

  UnixMillisClock clock_;
  ContactSaving saving_;
  std::mutex lock_;
  std::optional<ContactMap> contacts_;
  // Changes made in memory, and the last of them a save wrote. Saves run
  // one at a time, each writing a copy taken under `lock_`.
  std::uint64_t changes_ = 0;
  std::uint64_t saved_ = 0;
  std::mutex saving_lock_;
};

// The process-wide book behind record_contacts and suggest_contacts.
extern ContactBook CONTACT_BOOK;

void record_contacts(const std::vector<ContactEntry>& entries, std::uint32_t weight,
                     const std::vector<std::string>& excluded);
std::vector<Contact> suggest_contacts(std::string_view query);

// The rank of one contact for a prepared (trimmed, lower-cased, non-empty)
// query at time `now` (Unix ms), or none when it does not match: 3000 when
// the address or the lower-cased name starts with the query, else 2000 when
// a word of the name or a piece of the address does, else 1000 when either
// contains it; plus 10 × log2(count + 1) and 10 × 2^(−age in days ÷ 30),
// together at most 330, so a better kind of match always ranks first.
std::optional<double> score_contact(std::string_view query, std::int64_t now, const Contact& contact);

}  // namespace tw
