#include "mime/summary.hpp"

#include "mime/header_text.hpp"
#include "mime/message_fields.hpp"
#include "mime/parsed_message.hpp"

namespace tw {

namespace {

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
  summary.hasAttachments = record.bodyStructure && record.bodyStructure->hasAttachments;
  summary.size = record.size;
  return summary;
}

}  // namespace tw
