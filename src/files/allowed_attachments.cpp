/*
 * Keeps a process-wide set of normalised path keys and answers whether a path is in it.
 * register_attachment_path adds a path only after examine_attachment_file has accepted the file,
 * and is_allowed_attachment builds its key the same way, so different spellings of one path meet.
 * The set and its mutex live in one function-local static, and keys are built before the lock is
 * taken.
 */
#include "files/allowed_attachments.hpp"

#include <mutex>
#include <unordered_set>

#include "files/attachment_file.hpp"
#include "records/unicode.hpp"

namespace tw {
namespace {

struct AllowedAttachments {
  std::mutex lock;
  std::unordered_set<std::string> keys;
};

AllowedAttachments& allowed_attachments() {
  static AllowedAttachments list;
  return list;
}

// The path's components joined by single "/", with a leading "/" kept.
std::string path_key(std::string_view path) {
  std::string key;
  if (path.starts_with('/')) key = "/";
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    // "/home//u/./a.txt/" becomes "/home/u/a.txt"; "." and the empty path both give an empty key,
    // and ".." is kept as an ordinary component.
    if (component.empty() || component == ".") continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += component;
  }
  return key;
}

// The last component, as for a path given to the file system: trailing
// separators and "." do not count, and ".." or the root has none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component != ".") {
      if (component.empty() || component == "..") return std::nullopt;
      return component;
    }
    // Removing the "." exposes the separator before it for the next round: "a/b/./" shrinks to
    // "a/b" and gives "b".
    path.remove_suffix(component.size());
  }
}

}  // namespace

bool is_allowed_attachment(std::string_view path) {
  std::string key = path_key(path);
  auto& list = allowed_attachments();
  std::lock_guard guard(list.lock);
  return list.keys.contains(key);
}

void allow_attachment_path(std::string_view path) {
  std::string key = path_key(path);
  auto& list = allowed_attachments();
  std::lock_guard guard(list.lock);
  list.keys.insert(std::move(key));
}

std::optional<OutgoingAttachment> register_attachment_path(const std::string& path,
                                                           std::optional<CommandError>* refused) {
  auto name = last_component(path);
  // The refusal names the file in text the interface can carry.
  std::string shown;
  for_each_char(name ? *name : std::string_view(path), [&shown](char32_t c) { append_utf8(shown, c); });
  auto size = examine_attachment_file(path, shown);
  if (!size) {
    if (refused != nullptr) *refused = std::move(size).error();
    return std::nullopt;
  }
  // Comes before the check below, so a path without a usable name or valid UTF-8 is allowed
  // although nothing is returned, and `refused` stays untouched.
  allow_attachment_path(path);
  if (!name || !is_valid_utf8(path)) return std::nullopt;
  return OutgoingAttachment{std::string(*name), *size, path, std::nullopt};
}

std::vector<OutgoingAttachment> attachments_from_paths(const std::vector<std::string>& paths,
                                                       std::vector<CommandError>* refused) {
  std::vector<OutgoingAttachment> attachments;
  for (const auto& path : paths) {
    std::optional<CommandError> failure;
    if (auto attachment = register_attachment_path(path, &failure))
      attachments.push_back(std::move(*attachment));
    // A path that was allowed but could not be described sets no failure, so it appears in neither
    // result.
    if (failure && refused != nullptr) refused->push_back(std::move(*failure));
  }
  return attachments;
}

}  // namespace tw
