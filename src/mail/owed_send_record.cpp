// The records of what sends still owe, on disk. See owed_send_record.hpp.

#include "mail/owed_send_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "drafts/local_drafts.hpp"
#include "mime/message_fields.hpp"
#include "store/atomic_file.hpp"
#include "store/data_dir.hpp"
#include "store/diagnostic.hpp"
#include "store/file_key.hpp"
#include "store/json_file.hpp"
#include "store/read_limits.hpp"
#include "store/unique_fd.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OUTBOX = "outbox";
// The text the record's acceptance is written as until it is heard; marking
// it overwrites it in place with ACCEPTED, which is as long.
constexpr std::string_view NOT_ACCEPTED = "\"accepted\":false";
constexpr std::string_view ACCEPTED = "\"accepted\":true ";
static_assert(NOT_ACCEPTED.size() == ACCEPTED.size());
// The same for the user's hold on the draft.
constexpr std::string_view DRAFT_UNCHANGED = "\"draftChanged\":false";
constexpr std::string_view DRAFT_CHANGED = "\"draftChanged\":true ";
static_assert(DRAFT_UNCHANGED.size() == DRAFT_CHANGED.size());
// Longer records' first lines are not looked at for the acceptance.
constexpr std::size_t MAX_HEADER = 1 << 20;
// A record the program writes is one its reader takes back whole.
static_assert(SEND_RECORD_FILE_LIMIT >= MESSAGE_SIZE_LIMIT + MAX_HEADER);

fs::path send_path(std::string_view draft_id) { return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".send"); }
// Records written by earlier versions: the record and the message apart.
fs::path legacy_record_path(std::string_view draft_id) {
  return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".json");
}
fs::path legacy_message_path(std::string_view draft_id) {
  return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".eml");
}

void remove_legacy_files(std::string_view draft_id) {
  std::error_code ignored;
  fs::remove(legacy_record_path(draft_id), ignored);
  fs::remove(legacy_message_path(draft_id), ignored);
}

std::optional<OwedSend> parse_record(std::string_view text, const fs::path& path) {
  auto parsed = json::parse<OwedSend>(text);
  if (!parsed) {
    log_line("[mail] ", path.filename().string() + ": " + parsed.error());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// The first line of a .send file: the record. A file cut before its end of
// line is no record, nor is one whose line is longer than any record.
std::optional<std::string> read_header(const fs::path& path) {
  return read_first_line(path, SEND_RECORD_FILE_LIMIT, MAX_HEADER);
}

std::optional<OwedSend> read_record(const fs::path& path) {
  if (path.extension() == ".send") {
    auto header = read_header(path);
    if (!header) return std::nullopt;
    return parse_record(*header, path);
  }
  auto bytes = read_file(path, MAX_HEADER);
  if (!bytes) return std::nullopt;
  return parse_record(*bytes, path);
}

std::optional<OwedSend> read_record_of(std::string_view draft_id) {
  std::error_code ignored;
  if (fs::exists(send_path(draft_id), ignored)) return read_record(send_path(draft_id));
  return read_record(legacy_record_path(draft_id));
}

// SHA-256 of the bytes in lower-case hex: libsodium's, which needs no set-up
// (OpenSSL, first touched on a runtime thread, would register its exit
// cleanup to run before the runtime's threads end).
std::string digest_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

// Whether the stored message is the one the send wrote. Records of earlier
// versions carry no length or digest; rather than give up the copies they
// still owe, their message counts when it has the end of its header and
// ends on a line break, as every message built here does: a file cut at a
// random byte seldom passes.
bool whole_message(const OwedSend& owed, std::string_view message) {
  if (owed.messageLength || owed.messageDigest) {
    return owed.messageLength == message.size() && owed.messageDigest == digest_hex(message);
  }
  return message.find("\r\n\r\n") != std::string_view::npos && message.ends_with("\r\n");
}

std::string record_text(OwedSend owed, std::string_view message) {
  if (message.empty()) {
    owed.messageLength.reset();
    owed.messageDigest.reset();
  } else {
    owed.messageLength = message.size();
    owed.messageDigest = digest_hex(message);
  }
  std::string text;
  json::write(text, owed);
  text.reserve(text.size() + 1 + message.size());
  text += '\n';
  text += message;
  return text;
}

}  // namespace

std::mutex& owed_record_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::optional<FileError> record_owed_send(const OwedSend& owed, std::string_view message) {
  OwedSend recorded = owed;
  recorded.draftDigest.reset();
  if (auto draft = local_draft_version(owed.draftId)) recorded.draftDigest = digest_hex(*draft);
  if (auto failed = save_bytes_atomic(send_path(owed.draftId), record_text(recorded, message))) return failed;
  // What an earlier version left of a send of the same draft is replaced.
  remove_legacy_files(owed.draftId);
  return std::nullopt;
}

namespace {

enum class Marked { done, no_field };

// Overwrites `from` with `to` (as long) in the record's first line, in place:
// a record that replaced this file meanwhile is left alone.
std::optional<FileError> mark_in_place(std::string_view draft_id, std::string_view from, std::string_view to,
                                       Marked* marked = nullptr) {
  const fs::path path = send_path(draft_id);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return last_io_error();
  std::string header;
  std::array<char, 4096> chunk{};
  std::size_t end = std::string::npos;
  while (end == std::string::npos && header.size() < MAX_HEADER) {
    const ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(header.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    if (n == 0) break;
    const std::size_t from_byte = header.size();
    header.append(chunk.data(), static_cast<std::size_t>(n));
    end = header.find('\n', from_byte);
  }
  if (end == std::string::npos) return FileError{EINVAL};
  header.resize(end);
  // Inside a JSON string a quote is escaped, so the unescaped key is found
  // only where the record's own field is.
  const std::size_t at = header.find(from);
  if (at == std::string::npos) {
    if (marked) *marked = header.find(to) == std::string::npos ? Marked::no_field : Marked::done;
    return std::nullopt;
  }
  for (std::size_t done = 0; done < to.size();) {
    const ssize_t n = ::pwrite(fd.get(), to.data() + done, to.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    done += static_cast<std::size_t>(n);
  }
  if (!fd.close()) return last_io_error();
  if (marked) *marked = Marked::done;
  return std::nullopt;
}

}  // namespace

std::optional<FileError> mark_owed_send_accepted(std::string_view draft_id) {
  return mark_in_place(draft_id, NOT_ACCEPTED, ACCEPTED);
}

std::optional<FileError> update_owed_send(const OwedSend& owed) {
  std::string message;
  if (!owed.settled) {
    auto kept = owed_send_message(owed.draftId);
    if (!kept) return FileError{ENOENT};
    message = std::move(*kept);
  }
  if (auto failed = save_bytes_atomic(send_path(owed.draftId), record_text(owed, message), FileSync::unflushed)) return failed;
  remove_legacy_files(owed.draftId);
  return std::nullopt;
}

void drop_owed_send(std::string_view draft_id) {
  std::error_code ignored;
  fs::remove(send_path(draft_id), ignored);
  remove_legacy_files(draft_id);
}

std::optional<FileError> release_draft_from_send(std::string_view draft_id) {
  std::lock_guard guard(owed_record_lock());
  auto owed = read_record_of(draft_id);
  // A settled record does nothing more to the draft: it only says maybeSent.
  if (!owed || owed->settled || owed->draftChanged) return std::nullopt;
  Marked marked = Marked::no_field;
  std::error_code ignored;
  if (fs::exists(send_path(draft_id), ignored)) {
    if (auto failed = mark_in_place(draft_id, DRAFT_UNCHANGED, DRAFT_CHANGED, &marked)) return failed;
  }
  if (marked == Marked::done) return std::nullopt;
  // A record of an earlier version has no place for the mark: it is
  // written anew, with its message.
  owed->draftChanged = true;
  return update_owed_send(*owed);
}

std::optional<FileError> note_draft_copy(std::string_view draft_id, const MessageRef& copy,
                                         const std::optional<std::string>& message_id) {
  std::lock_guard guard(owed_record_lock());
  auto owed = read_record_of(draft_id);
  if (!owed) return std::nullopt;
  owed->draftChanged = true;
  owed->draftCopy = copy;
  owed->draftCopyMessageId = message_id;
  return update_owed_send(*owed);
}

void discard_owed_send(std::string_view draft_id) {
  {
    std::lock_guard guard(owed_record_lock());
    auto owed = read_record_of(draft_id);
    if (!owed) return;
    if (!owed->accepted || owed->settled) {
      drop_owed_send(draft_id);
      return;
    }
  }
  // The server took the message: its copy in Sent is still owed.
  if (auto failed = release_draft_from_send(draft_id)) log_line("[mail] ", format_io_error(*failed));
}

std::vector<OwedSend> list_owed_sends() {
  std::vector<OwedSend> out;
  std::error_code error;
  fs::directory_iterator listing(data_dir_join(OUTBOX), error);
  if (error) return out;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (path.extension() == ".json") {
      // A send that replaced an earlier version's record was cut before it
      // removed the old one: the new one counts.
      std::error_code ignored;
      if (fs::exists(fs::path(path).replace_extension(".send"), ignored)) continue;
    } else if (path.extension() != ".send") {
      continue;
    }
    if (auto owed = read_record(path)) out.push_back(std::move(*owed));
  }
  return out;
}

StoredMessage stored_owed_message(std::string_view draft_id) {
  StoredMessage out;
  std::optional<OwedSend> owed;
  FileError failure{};
  auto bytes = read_file(send_path(draft_id), SEND_RECORD_FILE_LIMIT, &failure);
  if (bytes) {
    const std::size_t end = bytes->find('\n');
    if (end == std::string::npos) return out;
    owed = parse_record(std::string_view(*bytes).substr(0, end), send_path(draft_id));
    if (!owed || owed->settled) return out;
    bytes->erase(0, end + 1);
  } else if (failure.os_code != ENOENT) {
    // Its header was read a moment ago: what it owes is still there.
    out.unreadable = true;
    return out;
  } else {
    owed = read_record(legacy_record_path(draft_id));
    bytes = read_file(legacy_message_path(draft_id), SEND_RECORD_FILE_LIMIT, &failure);
    if (owed && !bytes && failure.os_code != ENOENT) out.unreadable = true;
    if (!owed || !bytes) return out;
  }
  if (!whole_message(*owed, *bytes)) {
    out.damaged = true;
    return out;
  }
  out.bytes = std::move(bytes);
  return out;
}

std::optional<std::string> owed_send_message(std::string_view draft_id) {
  return stored_owed_message(draft_id).bytes;
}

std::optional<OwedSend> owed_send_of(std::string_view draft_id) { return read_record_of(draft_id); }

std::optional<std::string> owed_send_file(std::string_view draft_id) {
  return read_file(send_path(draft_id), SEND_RECORD_FILE_LIMIT);
}

std::optional<FileError> restore_owed_send(std::string_view draft_id, const std::string& file) {
  std::lock_guard guard(owed_record_lock());
  return save_bytes_atomic(send_path(draft_id), file, FileSync::unflushed);
}

std::optional<std::string> draft_named_by_owed_send(const MessageRef& message,
                                                    const std::optional<std::string>& message_id) {
  if (!message_id || normalize_message_id(*message_id).empty()) return std::nullopt;
  const std::string wanted = normalize_message_id(*message_id);
  const auto same = [&](const std::optional<MessageRef>& ref, const std::optional<std::string>& id) {
    return ref && *ref == message && id && normalize_message_id(*id) == wanted;
  };
  for (OwedSend& owed : list_owed_sends()) {
    if (same(owed.draftCopy, owed.draftCopyMessageId) || same(owed.serverRef, owed.serverMessageId))
      return std::move(owed.draftId);
  }
  return std::nullopt;
}

namespace {

enum class LocalDraft { absent, as_sent, changed };

// The local draft against the digest the send took of it; `bytes` gets
// what the file holds now.
LocalDraft local_draft_state(const OwedSend& now, std::optional<std::string>& bytes) {
  std::error_code error;
  const auto status = fs::symlink_status(draft_path(now.draftId), error);
  if (status.type() == fs::file_type::not_found) return LocalDraft::absent;
  if (error) return LocalDraft::changed;
  bytes = local_draft_version(now.draftId);
  if (!bytes || !now.draftDigest || digest_hex(*bytes) != *now.draftDigest) return LocalDraft::changed;
  return LocalDraft::as_sent;
}

}  // namespace

bool draft_as_sent(const OwedSend& now) {
  if (now.draftChanged || now.draftCopy) return false;
  std::optional<std::string> bytes;
  return local_draft_state(now, bytes) != LocalDraft::changed;
}

bool delete_draft_as_sent(const OwedSend& now) {
  if (now.draftChanged || now.draftCopy) return false;
  std::optional<std::string> bytes;
  switch (local_draft_state(now, bytes)) {
    case LocalDraft::absent:
      return true;
    case LocalDraft::as_sent:
      // A save that lands meanwhile keeps its file.
      return delete_local_draft_if_unchanged(now.draftId, bytes);
    case LocalDraft::changed:
      return false;
  }
  return false;
}

}  // namespace tw
