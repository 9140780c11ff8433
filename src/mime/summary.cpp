#include "mime/summary.hpp"

#include <strings.h>

#include "mime/header_text.hpp"
#include "mime/message_fields.hpp"
#include "mime/parsed_message.hpp"

namespace tw {

namespace {

const std::string_view* text_of(const ImapValue& value, std::string_view& storage) {
  if (const auto* atom = value.atom()) {
    storage = *atom;
    return &storage;
  }
  if (const auto* str = value.str()) {
    storage = str->view();
    return &storage;
  }
  return nullptr;
}

bool text_is(const ImapValue& value, std::string_view expected) {
  std::string_view text;
  if (text_of(value, text) == nullptr || text.size() != expected.size()) return false;
  return expected.empty() || strncasecmp(text.data(), expected.data(), expected.size()) == 0;
}

bool is_text(const ImapValue& value) {
  return value.atom() != nullptr || value.str() != nullptr;
}

// A parameter list holding "name" at a key position.
bool names_a_file(const ImapValue& parameters) {
  const auto* items = parameters.list();
  if (items == nullptr) return false;
  for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
    if (text_is((*items)[i], "name")) return true;
  }
  return false;
}

bool has_inline_disposition(const std::vector<ImapValue>& items) {
  for (std::size_t i = 7; i < items.size(); ++i) {
    const auto* list = items[i].list();
    if (list != nullptr && !list->empty() && text_is(list->front(), "inline")) return true;
  }
  return false;
}

// The server bounds BODYSTRUCTURE nesting (and the response parser does so
// again), so recursion over the value tree stays shallow.
bool search(const ImapValue& value) {
  const auto* items = value.list();
  if (items == nullptr) return false;
  const std::size_t n = items->size();
  if (n > 1 && is_text((*items)[0])) {
    if (text_is((*items)[0], "attachment") && !is_text((*items)[1])) return true;
    if (text_is((*items)[0], "application") && n >= 7 && names_a_file((*items)[2]) &&
        !has_inline_disposition(*items)) {
      return true;
    }
  }
  for (const auto& item : *items) {
    if (search(item)) return true;
  }
  return false;
}

std::string summary_date(const ParsedMessage* message, const FetchRecord& record) {
  if (message != nullptr) {
    if (const auto seconds = message->date()) {
      if (auto text = format_message_date(*seconds * 1000)) return *text;
    }
  }
  if (record.internalDate) {
    if (const auto seconds = parse_internal_date(*record.internalDate)) {
      if (auto text = format_message_date(*seconds * 1000)) return *text;
    }
  }
  return message_date_now();
}

}  // namespace

bool has_attachments(const ImapValue& body_structure) {
  return search(body_structure);
}

MessageSummary build_message_summary(std::string_view account_id, std::string_view folder,
                                     const FetchRecord& record) {
  MessageSummary summary;
  summary.accountId = std::string(account_id);
  summary.folder = std::string(folder);
  summary.uid = record.uid;

  std::optional<ParsedMessage> parsed;
  if (record.body) {
    if (auto result = parse_message(record.body->view())) parsed = std::move(result).value();
  }
  summary.date = summary_date(parsed ? &*parsed : nullptr, record);
  if (parsed) {
    if (const auto id = parsed->header_text("Message-ID")) summary.messageId = wrap_message_id(*id);
    auto in_reply_to = collect_message_ids(parsed->message_ids("In-Reply-To"));
    if (!in_reply_to.empty()) summary.inReplyTo = std::move(in_reply_to.front());
    summary.references = collect_message_ids(parsed->message_ids("References"));
    summary.subject = clean_header_text(parsed->header_text("Subject").value_or(""));
    auto from = addresses_from_parsed(parsed->addresses("From"));
    if (!from.empty()) summary.from = std::move(from.front());
    summary.to = addresses_from_parsed(parsed->addresses("To"));
    summary.cc = addresses_from_parsed(parsed->addresses("Cc"));
  }
  summary.seen = record.flags.contains("\\seen");
  summary.flagged = record.flags.contains("\\flagged");
  summary.answered = record.flags.contains("\\answered");
  summary.draft = record.flags.contains("\\draft");
  summary.hasAttachments = record.bodyStructure && has_attachments(*record.bodyStructure);
  summary.size = record.size;
  return summary;
}

}  // namespace tw
