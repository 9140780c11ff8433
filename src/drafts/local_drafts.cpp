#include "drafts/local_drafts.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "files/allowed_attachments.hpp"
#include "store/atomic_file.hpp"
#include "store/clock.hpp"
#include "store/data_dir.hpp"
#include "store/file_key.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw {
namespace {

constexpr std::string_view DRAFTS_FOLDER = "drafts";
constexpr std::string_view DRAFT_SUFFIX = ".json";

std::optional<Draft> parse_draft_file(std::string_view bytes, std::string& error) {
  return record_reader(&parse_draft)(bytes, error);
}

// A draft with an empty id is stored as ".json", so the whole name may be the suffix.
bool is_draft_file_name(std::string_view name) {
  return name.ends_with(DRAFT_SUFFIX);
}

}  // namespace

std::filesystem::path draft_path(std::string_view id) {
  return data_dir_join2(DRAFTS_FOLDER, safe_file_key(id) + std::string(DRAFT_SUFFIX));
}

void retain_allowed_attachments(std::vector<OutgoingAttachment>& attachments) {
  std::erase_if(attachments, [](const OutgoingAttachment& attachment) {
    return attachment.path && !is_allowed_attachment(*attachment.path);
  });
}

std::optional<FileError> save_local_draft(const Draft& draft) {
  Draft stored = draft;
  stored.updatedAt = unix_millis_now();
  retain_allowed_attachments(stored.attachments);
  return save_json_atomic(draft_path(stored.id), stored, serialize_draft);
}

void delete_local_draft(std::string_view id) {
  const auto path = draft_path(id);
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(path, ignored);
  if (std::filesystem::is_directory(status)) {
    std::filesystem::remove_all(path, ignored);
  } else {
    std::filesystem::remove(path, ignored);
  }
}

std::optional<std::string> local_draft_version(std::string_view id) {
  const auto path = draft_path(id);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) return std::nullopt;
  return read_file(path, DRAFT_FILE_LIMIT);
}

void delete_local_draft_if_unchanged(std::string_view id, const std::optional<std::string>& version) {
  const auto path = draft_path(id);
  std::error_code ignored;
  // Saves replace the file whole by renaming, so a folder or a link at the
  // path is never a newer draft: it goes as delete_local_draft removes it.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
    const auto now = read_file(path, DRAFT_FILE_LIMIT);
    if (!version || !now || *now != *version) return;
  }
  delete_local_draft(id);
}

std::vector<Draft> list_local_drafts() {
  std::vector<Draft> drafts;
  std::error_code error;
  std::filesystem::directory_iterator listing(data_dir_join(DRAFTS_FOLDER), error);
  if (error) return drafts;
  for (auto it = std::move(listing); it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (!is_draft_file_name(path.filename().native())) continue;
    if (auto draft = load_json_opt(path, DRAFT_FILE_LIMIT, parse_draft_file)) drafts.push_back(std::move(*draft));
  }
  for (const auto& draft : drafts) {
    for (const auto& attachment : draft.attachments) {
      if (attachment.path) allow_attachment_path(*attachment.path);
    }
  }
  std::ranges::stable_sort(drafts, [](const Draft& a, const Draft& b) { return a.updatedAt > b.updatedAt; });
  return drafts;
}

}  // namespace tw
