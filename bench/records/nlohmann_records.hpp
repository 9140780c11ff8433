/*
 * Converts the folder cache records to and from nlohmann's JSON values. The library finds these
 * overloads by argument-dependent lookup, which is why they live in namespace tw beside the
 * records. Converting a FolderCache therefore works downwards by itself, through its message list
 * to each summary and on to addresses and texts. Reading takes a plain json, while writing fills
 * an ordered_json, which keeps keys in the order they are assigned. A missing required key or a
 * value of the wrong type throws.
 */
#pragma once
// The records through nlohmann::json, as a typical project would convert them:
// required keys by at(), optional keys by find() with null as absent.

#include <nlohmann/json.hpp>

#include "records/message.hpp"

namespace tw {

// get_ref refers to the string inside the JSON value, which avoids a temporary copy, and throws if
// the value is not a string.
inline void from_json(const nlohmann::json& j, Text& t) { t = j.get_ref<const std::string&>(); }

inline void to_json(nlohmann::ordered_json& j, const Text& t) { j = t.view(); }

template <typename T>
void from_json(const nlohmann::json& j, CompactList<T>& list) {
  // The elements are first gathered in an ordinary vector, each through its own from_json, and
  // then handed to the list.
  list = j.get<std::vector<T>>();
}

template <typename T>
void to_json(nlohmann::ordered_json& j, const CompactList<T>& list) {
  // Set explicitly so that an empty list is written as [] and not as null.
  j = nlohmann::ordered_json::array();
  for (const T& item : list) j.push_back(item);
}

inline void from_json(const nlohmann::json& j, Address& a) {
  // An absent or null name leaves a.name untouched, so the target should be freshly constructed.
  if (auto it = j.find("name"); it != j.end() && !it->is_null()) a.name = it->get<std::string>();
  j.at("address").get_to(a.address);
}

inline void from_json(const nlohmann::json& j, MessageSummary& s) {
  j.at("accountId").get_to(s.accountId);
  j.at("folder").get_to(s.folder);
  j.at("uid").get_to(s.uid);
  if (auto it = j.find("messageId"); it != j.end() && !it->is_null()) s.messageId = it->get<std::string>();
  if (auto it = j.find("inReplyTo"); it != j.end() && !it->is_null()) s.inReplyTo = it->get<std::string>();
  // Lists are required even when they hold nothing: an empty one must be present as [].
  j.at("references").get_to(s.references);
  j.at("subject").get_to(s.subject);
  if (auto it = j.find("from"); it != j.end() && !it->is_null()) s.from = it->get<Address>();
  j.at("to").get_to(s.to);
  j.at("cc").get_to(s.cc);
  j.at("date").get_to(s.date);
  j.at("seen").get_to(s.seen);
  j.at("flagged").get_to(s.flagged);
  j.at("answered").get_to(s.answered);
  j.at("draft").get_to(s.draft);
  j.at("hasAttachments").get_to(s.hasAttachments);
  j.at("size").get_to(s.size);
}

inline void from_json(const nlohmann::json& j, FolderCache& c) {
  j.at("uidValidity").get_to(c.uidValidity);
  j.at("highestUid").get_to(c.highestUid);
  j.at("messages").get_to(c.messages);
  j.at("total").get_to(c.total);
  j.at("hasMore").get_to(c.hasMore);
}

inline void to_json(nlohmann::ordered_json& j, const Address& a) {
  j = nlohmann::ordered_json::object();
  // An unset name is left out rather than written as null; the reader accepts either form.
  if (a.name) j["name"] = *a.name;
  j["address"] = a.address;
}

inline void to_json(nlohmann::ordered_json& j, const MessageSummary& s) {
  j = nlohmann::ordered_json::object();
  j["accountId"] = s.accountId;
  j["folder"] = s.folder;
  j["uid"] = s.uid;
  if (s.messageId) j["messageId"] = *s.messageId;
  if (s.inReplyTo) j["inReplyTo"] = *s.inReplyTo;
  j["references"] = s.references;
  j["subject"] = s.subject;
  if (s.from) j["from"] = *s.from;
  j["to"] = s.to;
  j["cc"] = s.cc;
  j["date"] = s.date;
  j["seen"] = s.seen;
  j["flagged"] = s.flagged;
  j["answered"] = s.answered;
  j["draft"] = s.draft;
  j["hasAttachments"] = s.hasAttachments;
  j["size"] = s.size;
}

inline void to_json(nlohmann::ordered_json& j, const FolderCache& c) {
  j = nlohmann::ordered_json::object();
  j["uidValidity"] = c.uidValidity;
  j["highestUid"] = c.highestUid;
  j["messages"] = c.messages;
  j["total"] = c.total;
  j["hasMore"] = c.hasMore;
}

}  // namespace tw
