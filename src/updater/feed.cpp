/*
 * Turns the text of a release feed into one flat entry for a single platform. parse_feed reads the
 * general fields first, then picks the platform's package and copies its address and signature.
 * The checks cover only presence and type: whether the version can be compared and the address
 * fetched is decided by check_for_update.
 */
#include "updater/feed.hpp"

#include "records/ipc_value.hpp"

namespace tw {
namespace {

CommandError bad(std::string detail) { return command_error_new(ErrorCode::unknown, std::move(detail)); }

// A string member, or nothing when it is absent, null or of another type.
const std::string* string_member(const json::IpcValue& object, std::string_view key) {
  // The result points at the text inside the JSON value, so parse_feed copies it into the entry
  // while the parsed feed is still alive.
  const json::IpcValue* value = object.find(key);
  if (value == nullptr || value->kind() != json::IpcValue::Kind::string) return nullptr;
  return &value->text();
}

}  // namespace

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<FeedEntry> parse_feed(std::string_view text, std::string_view target, std::string_view kind) {
  auto parsed = json::parse_ipc_value(text);
  if (!parsed) return bad("the release feed is not valid JSON: " + parsed.error());
  const json::IpcValue& feed = *parsed;
  if (feed.kind() != json::IpcValue::Kind::object) return bad("the release feed is not a JSON object");

  FeedEntry entry;
  const std::string* version = string_member(feed, "version");
  if (version == nullptr) return bad("the release feed names no version");
  entry.version = *version;
  // Notes and date are optional: when one is absent, null or not a string, its field stays empty
  // and parsing goes on.
  if (const std::string* notes = string_member(feed, "notes")) entry.notes = *notes;
  if (const std::string* date = string_member(feed, "pub_date")) entry.pub_date = *date;

  const json::IpcValue* platforms = feed.find("platforms");
  if (platforms == nullptr || platforms->kind() != json::IpcValue::Kind::object) {
    return bad("the release feed lists no platforms");
  }
  const json::IpcValue* platform = nullptr;
  // For target "linux-x86_64" and kind "appimage" the key "linux-x86_64-appimage" is tried first,
  // then plain "linux-x86_64". The second lookup runs only when the first finds nothing; a
  // specific entry that is not an object is an error, not a reason to fall back.
  if (!kind.empty()) platform = platforms->find(std::string(target) + "-" + std::string(kind));
  if (platform == nullptr) platform = platforms->find(target);
  if (platform == nullptr || platform->kind() != json::IpcValue::Kind::object) {
    return bad("the release feed has no package for " + std::string(target));
  }
  const std::string* url = string_member(*platform, "url");
  const std::string* signature = string_member(*platform, "signature");
  if (url == nullptr || signature == nullptr) return bad("the release feed's package lacks its address or signature");
  entry.url = *url;
  entry.signature = *signature;
  return entry;
}

}  // namespace tw
