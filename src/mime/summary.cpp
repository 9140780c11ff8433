/*
 * Builds one message-list entry from a fetch record. The header block is read into a vector of
 * fields, one pass notes where the wanted fields stand, and small helpers decode those into dates,
 * ids and addresses, with defaults for what is absent. The finished texts and address lists then
 * go through the ListTexts that the caller keeps for the whole list, so that repeated values are
 * held once. That sharing changes the ListTexts on each call and takes no lock, and it has to come
 * before the summary's texts are packed.
 */
#include "mime/summary.hpp"

#include <strings.h>

#include "mime/gmime.hpp"
#include "mime/header_block.hpp"
#include "mime/header_text.hpp"
#include "mime/message_fields.hpp"

namespace tw {

namespace {

bool same_field_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because strncasecmp looks at a.size() bytes only: without that,
  // "To" would equal the start of "Topic".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Where an address field stands, and whether the block repeats it.
struct AddressField {
  const HeaderField* first = nullptr;
  bool repeated = false;

  void add(const HeaderField& field) {
    if (first == nullptr) {
      first = &field;
    } else {
      repeated = true;
    }
  }
};

// The header fields a summary reads. Plain texts and the date take the last
// occurrence of their field; an address list every one, as the reader does.
struct SummaryFields {
  const HeaderField* message_id = nullptr;
  const HeaderField* in_reply_to = nullptr;
  const HeaderField* references = nullptr;
  const HeaderField* subject = nullptr;
  const HeaderField* date = nullptr;
  AddressField from;
  AddressField to;
  AddressField cc;

  // Keeps pointers into `fields`, so the vector must outlive this object and must not grow or be
  // reordered while it is in use.
  explicit SummaryFields(const std::vector<HeaderField>& fields) {
    for (const HeaderField& field : fields) {
      const std::string_view name = field.name;
      if (same_field_name(name, "Message-ID")) {
        message_id = &field;
      } else if (same_field_name(name, "In-Reply-To")) {
        in_reply_to = &field;
      } else if (same_field_name(name, "References")) {
        references = &field;
      } else if (same_field_name(name, "Subject")) {
        subject = &field;
      } else if (same_field_name(name, "Date")) {
        date = &field;
      } else if (same_field_name(name, "From")) {
        from.add(field);
      } else if (same_field_name(name, "To")) {
        to.add(field);
      } else if (same_field_name(name, "Cc")) {
        cc.add(field);
      }
    }
  }
};

// Tries the Date field, then INTERNALDATE. A value that parses but cannot be formatted falls
// through to the next source as well; with neither usable the result is absent and the caller
// takes the current time. Seconds are multiplied by 1000 because the formatter is given
// milliseconds.
std::optional<std::string> message_date(const HeaderField* date, const FetchRecord& record) {
  if (date != nullptr) {
    if (const auto seconds = decode_field_date(date->raw)) {
      if (auto text = format_message_date(*seconds * 1000)) return text;
    }
  }
  if (record.internalDate) {
    if (const auto seconds = parse_internal_date(*record.internalDate)) {
      if (auto text = format_message_date(*seconds * 1000)) return text;
    }
  }
  return std::nullopt;
}

// The entries of every field named `name`, in block order.
std::vector<ParsedAddress> entries_of(const AddressField& found, std::string_view name,
                                      const std::vector<HeaderField>& fields) {
  if (found.first == nullptr) return {};
  // A field that occurs once is decoded straight from the noted pointer; only a repeated one needs
  // the second walk over the block.
  if (!found.repeated) return decode_field_addresses(found.first->raw);
  std::vector<ParsedAddress> out;
  for (const HeaderField& field : fields) {
    if (!same_field_name(field.name, name)) continue;
    auto entries = decode_field_addresses(field.raw);
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  return out;
}

std::vector<Address> recipients_of(const AddressField& found, std::string_view name,
                                   const std::vector<HeaderField>& fields) {
  std::vector<Address> out = addresses_from_parsed(entries_of(found, name, fields));
  // Runs on the merged list, so an address named in two separate To fields is covered too.
  drop_repeated_addresses(out);
  return out;
}

std::vector<Text> message_ids_of(const HeaderField* field) {
  if (field == nullptr) return {};
  std::vector<std::string> ids = collect_message_ids(decode_field_message_ids(field->raw));
  return std::vector<Text>(ids.begin(), ids.end());
}

}  // namespace

void ListTexts::share(Text& text) {
  if (text.empty()) return;
  // A text already in the set is replaced by the stored one even when the set is full; the bound
  // stops only new entries.
  if (const auto found = shared_.find(text); found != shared_.end()) {
    text = *found;
  } else if (shared_.size() < MAX_SHARED) {
    shared_.insert(text);
  }
}

void ListTexts::share(CompactList<Address>& addresses) {
  // Unused slots of recent_lists_ hold empty lists, so an empty one has nothing to gain from the
  // search and would waste a slot.
  if (addresses.empty()) return;
  for (const auto& recent : recent_lists_) {
    if (recent == addresses) {
      addresses = recent;
      return;
    }
  }
  // The slots are filled in a ring: after slot 7 comes slot 0, which replaces the list stored
  // longest ago. A hit above does not move the position.
  recent_lists_[next_list_] = addresses;
  next_list_ = (next_list_ + 1) % recent_lists_.size();
}

MessageSummary build_message_summary(const Text& account_id, const Text& folder, const FetchRecord& record) {
  // The sharing state lives for this one call, so nothing is shared between summaries built this
  // way; for a whole list, use the other overload with one ListTexts.
  ListTexts list(account_id, folder);
  return build_message_summary(list, record);
}

MessageSummary build_message_summary(ListTexts& list, const FetchRecord& record) {
  MessageSummary summary;
  summary.accountId = list.account_id();
  summary.folder = list.folder();
  summary.uid = record.uid;

  std::vector<HeaderField> fields;
  // With no body, or one above the size limit, `fields` stays empty, and every lookup below finds
  // nothing.
  if (record.body && record.body->size() <= mime::MAX_MESSAGE_BYTES) fields = read_header_block(record.body->view());
  const SummaryFields found(fields);
  if (auto date = message_date(found.date, record)) {
    summary.date = *date;
  } else {
    summary.date = message_date_now();
  }
  if (found.message_id != nullptr) {
    if (auto id = wrap_message_id(decode_header_text(unfold_header_value(found.message_id->raw)))) {
      summary.messageId = *id;
    }
  }
  auto in_reply_to = message_ids_of(found.in_reply_to);
  // The summary holds a single parent id, so the first one wins.
  if (!in_reply_to.empty()) summary.inReplyTo = std::move(in_reply_to.front());
  summary.references = message_ids_of(found.references);
  if (found.subject != nullptr) {
    summary.subject = clean_owned_header_text(decode_header_text(unfold_header_value(found.subject->raw)));
  }
  if (found.from.first != nullptr) summary.from = sender_from_parsed(entries_of(found.from, "From", fields));
  summary.to = recipients_of(found.to, "To", fields);
  summary.cc = recipients_of(found.cc, "Cc", fields);
  summary.seen = record.flags.contains("\\seen");
  summary.flagged = record.flags.contains("\\flagged");
  summary.answered = record.flags.contains("\\answered");
  summary.draft = record.flags.contains("\\draft");
  summary.hasAttachments = record.bodyStructure && record.bodyStructure->hasAttachments;
  summary.size = record.size;
  // Shared texts stay out of the summary's own block.
  const auto share = [&list](Address& address) {
    if (address.name) list.share(*address.name);
    list.share(address.address);
  };
  if (summary.from) share(*summary.from);
  for (Address& address : summary.to) share(address);
  for (Address& address : summary.cc) share(address);
  list.share(summary.to);
  list.share(summary.cc);
  pack_summary_texts(summary);
  return summary;
}

}  // namespace tw
