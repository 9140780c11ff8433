#include "drafts/local_drafts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "files/allowed_attachments.hpp"
#include "store/atomic_file.hpp"
#include "store/clock.hpp"
#include "store/data_dir.hpp"
#include "store/diagnostic.hpp"
#include "store/file_key.hpp"
#include "store/json_file.hpp"
#include "store/read_limits.hpp"
#include "store/record_reader.hpp"

namespace tw {
namespace {

// The writes of one draft file, in the order they were asked for. A save
// takes its turn when asked and runs later (on the blocking pool, where its
// syncs wait); a removal runs at once and takes a turn too. A save goes in
// only if no later turn has gone in first, and decides that at its rename,
// under `lock`, which is never held while the disk syncs: so a removal never
// waits on a save, and a late save never brings an older draft back.
struct DraftFile {
  std::mutex lock;
  std::uint64_t asked = 0;
  // The turn whose content the file holds (or whose removal emptied it).
  std::uint64_t landed = 0;
  // Saves asked and not yet finished.
  std::set<std::uint64_t> running;
};

struct DraftFiles {
  std::mutex lock;
  std::map<std::filesystem::path, std::shared_ptr<DraftFile>> by_path;
};

DraftFiles& draft_files() {
  static auto* files = new DraftFiles();  // used until the process ends
  return *files;
}

std::shared_ptr<DraftFile> draft_file(const std::filesystem::path& path) {
  auto& files = draft_files();
  std::lock_guard guard(files.lock);
  auto& file = files.by_path[path];
  if (!file) file = std::make_shared<DraftFile>();
  return file;
}

// A save whose turn is taken: `run` writes it (on any thread). A turn that
// is never run (its caller gone first) is still let go with the last copy.
struct DraftSaveTurn {
  std::filesystem::path path;
  std::shared_ptr<DraftFile> file;
  std::uint64_t turn = 0;
  std::string bytes;
  std::shared_ptr<void> ticket;

  LocalDraftSave run(FileSync sync = FileSync::flushed) const {
    LocalDraftSave outcome;
    // Its reader would refuse it, and the draft would be lost; the one saved
    // before stays.
    if (bytes.size() > DRAFT_FILE_LIMIT) {
      std::lock_guard guard(file->lock);
      file->running.erase(turn);
      outcome.error = FileError{EFBIG};
      return outcome;
    }
    bool stale = false;
    {
      std::lock_guard guard(file->lock);
      stale = turn < file->landed;
    }
    if (!stale) {
      const auto place = [this, &outcome](const RenameStep& rename) {
        std::lock_guard guard(file->lock);
        if (turn < file->landed) return std::optional<FileError>();
        auto error = rename();
        if (!error) {
          file->landed = turn;
          outcome.version = bytes;
        }
        return error;
      };
      outcome.error = save_bytes_placed(path, bytes, place, sync);
    }
    std::lock_guard guard(file->lock);
    file->running.erase(turn);
    return outcome;
  }
};

DraftSaveTurn take_save_turn(const Draft& draft) {
  Draft stored = draft;
  stored.updatedAt = unix_millis_now();
  retain_allowed_attachments(stored.attachments);
  DraftSaveTurn save{draft_path(stored.id), nullptr, 0, {}, nullptr};
  serialize_draft(save.bytes, stored);
  save.file = draft_file(save.path);
  std::lock_guard guard(save.file->lock);
  save.turn = ++save.file->asked;
  save.file->running.insert(save.turn);
  save.ticket = std::shared_ptr<void>(nullptr, [file = save.file, turn = save.turn](void*) {
    std::lock_guard guard(file->lock);
    file->running.erase(turn);
  });
  return save;
}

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
  return take_save_turn(draft).run().error;
}

namespace {

boost::asio::awaitable<LocalDraftSave> run_on_pool(std::shared_ptr<const DraftSaveTurn> save,
                                                   BlockingPool& pool) {
  auto job = [save] { return save->run(); };
  auto outcome = co_await pool.run(std::move(job));
  if (!outcome) co_return LocalDraftSave{FileError{EIO}, std::nullopt};
  co_return std::move(outcome).value();
}

}  // namespace

boost::asio::awaitable<LocalDraftSave> save_local_draft_pooled(const Draft& draft, BlockingPool& pool) {
  // The turn is taken here, before the caller first waits, so saves asked
  // one after the other on a command lane land in that order.
  return run_on_pool(std::make_shared<const DraftSaveTurn>(take_save_turn(draft)), pool);
}

std::optional<FileError> save_local_draft_now(const Draft& draft, BlockingPool& pool) {
  const DraftSaveTurn save = take_save_turn(draft);
  auto outcome = save.run(FileSync::unflushed);
  if (outcome.version) {
    pool.spawn([path = save.path, file = save.file, turn = save.turn] {
      {
        std::lock_guard guard(file->lock);
        // A later save syncs its own file; a removal leaves none to sync.
        if (file->landed != turn) return;
      }
      sync_file_and_folder(path);
    });
  }
  return outcome.error;
}

namespace {

// Under the file's lock: every save asked so far is older than this removal.
void remove_draft_locked(DraftFile& file, const std::filesystem::path& path) {
  file.landed = ++file.asked;
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(path, ignored);
  if (std::filesystem::is_directory(status)) {
    std::filesystem::remove_all(path, ignored);
  } else {
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace

void delete_local_draft(std::string_view id) {
  const auto path = draft_path(id);
  const auto file = draft_file(path);
  std::lock_guard guard(file->lock);
  remove_draft_locked(*file, path);
}

std::optional<std::string> local_draft_version(std::string_view id) {
  const auto path = draft_path(id);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) return std::nullopt;
  return read_file(path, DRAFT_FILE_LIMIT);
}

bool delete_local_draft_if_unchanged(std::string_view id, const std::optional<std::string>& version) {
  const auto path = draft_path(id);
  const auto file = draft_file(path);
  std::lock_guard guard(file->lock);
  // A save asked after the one that went in is newer, landed or not.
  if (!file->running.empty() && *file->running.rbegin() > file->landed) return false;
  std::error_code ignored;
  // Saves replace the file whole by renaming, so a folder or a link at the
  // path is never a newer draft: it goes as delete_local_draft removes it.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
    const auto now = read_file(path, DRAFT_FILE_LIMIT);
    if (!version || !now || *now != *version) return false;
  }
  remove_draft_locked(*file, path);
  return true;
}

boost::asio::awaitable<LocalDraftSave> save_local_draft_over(Draft draft,
                                                             std::optional<std::string> version,
                                                             BlockingPool& pool) {
  if (!version) co_return LocalDraftSave{};
  DraftSaveTurn save = take_save_turn(draft);
  {
    std::lock_guard guard(save.file->lock);
    // Only this save may be waiting, and the file must hold `version`.
    const bool newer_asked = save.file->running.size() > 1;
    std::error_code ignored;
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(save.path, ignored));
    const auto now = regular ? read_file(save.path, DRAFT_FILE_LIMIT) : std::nullopt;
    if (newer_asked || !now || *now != *version) co_return LocalDraftSave{};
  }
  co_return co_await run_on_pool(std::make_shared<const DraftSaveTurn>(std::move(save)), pool);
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
