/*
 * Builds a repeatable FolderCache for benchmarks from small tables of names, domains and subjects.
 * One generator with a constant seed is passed by reference through fake_uuid and the person and
 * message_id lambdas, so the order of draws decides the content: adding, removing or moving one
 * draw changes all the data after it. Repeated runs of one build with the same count therefore
 * measure the same data.
 */
#pragma once
// A folder cache as a busy inbox holds it: 2,000 summaries with real-looking
// ids, German and English subjects, several recipients and references.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "records/message.hpp"

namespace tw::bench {

// Only the x places are filled, which takes 30 draws; the fixed 4 and 8 keep the form of a random
// (version 4) UUID.
inline std::string fake_uuid(std::mt19937& rng) {
  static const char* const HEX = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
  for (char& c : id) {
    if (c == 'x') c = HEX[rng() % 16];
  }
  return id;
}

inline FolderCache sample_folder_cache(std::size_t count) {
  static const char* const FIRST[] = {"Anna", "Jürgen", "Chloé", "Mehmet", "Sophie", "Łukasz", "Noah", "Søren"};
  static const char* const LAST[] = {"Müller", "Schmidt", "Bernard", "Yılmaz", "Weber", "Kowalski", "Smith", "Berg"};
  static const char* const LOCAL[] = {"anna", "juergen", "chloe", "mehmet", "sophie", "lukasz", "noah", "soeren"};
  static const char* const DOMAINS[] = {"example.com", "posteo.de", "firma-gmbh.de", "uni-hamburg.de"};
  static const char* const SUBJECTS[] = {
      "Re: Angebot für das Projekt „Nordlicht“ – überarbeitete Fassung",
      "Meeting notes: quarterly planning, budget review and next steps",
      "AW: Rechnung Nr. 2024-0815 — bitte um Prüfung bis Freitag",
      "Your order #48213 has shipped",
      "Fwd: Präsentation für Donnerstag (Entwurf v3)",
      "Einladung: Sommerfest am 12. Juli 🎉",
      "Re: Re: Server maintenance window tonight 22:00–23:30 UTC",
      "Newsletter Mai: Neuigkeiten aus dem Team",
  };
  std::mt19937 rng(20240517);
  const std::string account = fake_uuid(rng);
  // Takes three draws whether or not a name is wanted, so the flag never shifts the data that
  // follows. LOCAL serves both halves of the address: who 1 and family 0 give the name "Jürgen
  // Müller" and the local part "juergen.anna". The moduli must match the table sizes.
  auto person = [&](bool with_name) {
    const std::size_t who = rng() % 8;
    const std::size_t family = rng() % 8;
    Address a;
    if (with_name) a.name = std::string(FIRST[who]).append(" ").append(LAST[family]);
    a.address = std::string(LOCAL[who]).append(".").append(LOCAL[family]).append("@").append(DOMAINS[rng() % 4]);
    return a;
  };
  auto message_id = [&] {
    std::string id = "<";
    id.append(fake_uuid(rng)).append("@").append(DOMAINS[rng() % 4]).append(">");
    return id;
  };

  FolderCache cache;
  cache.uidValidity = 1715932800;
  // Equals the uid of the first summary, since uids count down from here: a count of 2000 gives
  // 42000 down to 40001. The total exceeds the summaries held by 1234, in keeping with hasMore.
  cache.highestUid = static_cast<std::uint32_t>(40000 + count);
  cache.total = static_cast<std::uint32_t>(count + 1234);
  cache.hasMore = true;
  cache.messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    MessageSummary s;
    s.accountId = account;
    s.folder = "INBOX";
    s.uid = static_cast<std::uint32_t>(40000 + count - i);
    s.messageId = message_id();
    // Zero to five references; the reply target is the last of them, and a message without
    // references leaves inReplyTo unset.
    const std::size_t refs = rng() % 6;
    for (std::size_t r = 0; r < refs; ++r) s.references.push_back(message_id());
    if (refs > 0) s.inReplyTo = s.references.back();
    s.subject = SUBJECTS[rng() % 8];
    s.from = person(rng() % 5 != 0);
    const std::size_t to = 1 + rng() % 3;
    for (std::size_t r = 0; r < to; ++r) s.to.push_back(person(rng() % 2 == 0));
    const std::size_t cc = rng() % 3;
    for (std::size_t r = 0; r < cc; ++r) s.cc.push_back(person(true));
    char date[32];
    // Days stop at 28 so that each month has them. The text is 24 characters plus the terminator,
    // which fits the buffer.
    std::snprintf(date, sizeof date, "2024-%02u-%02uT%02u:%02u:%02u.000Z", 1 + static_cast<unsigned>(rng() % 12),
                  1 + static_cast<unsigned>(rng() % 28), static_cast<unsigned>(rng() % 24),
                  static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
    s.date = date;
    s.seen = rng() % 4 != 0;
    s.flagged = rng() % 10 == 0;
    s.answered = rng() % 5 == 0;
    s.draft = false;
    s.hasAttachments = rng() % 6 == 0;
    s.size = 2000 + rng() % 3000000;
    cache.messages.push_back(std::move(s));
  }
  return cache;
}

}  // namespace tw::bench
