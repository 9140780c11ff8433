/*
 * Finds the XDG folders from the environment and reads and edits the mimeapps.list files in them.
 * A lookup walks the search path from the user's config folder outwards and stops at the first
 * file that names a non-empty entry; a change touches only the user's own file, rewritten whole
 * through write_text_file. The environment is read anew on each call, so no state is kept here.
 * Setting a default does not refresh the MIME cache: that is a separate call.
 */
#include "platform/xdg_entries.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "store/atomic_file.hpp"
#include "store/io_error.hpp"
#include "store/read_limits.hpp"

namespace tw {
namespace {

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? std::filesystem::path(h) : std::filesystem::path("/");
}

// An absolute $NAME, else the default below the home folder.
std::filesystem::path xdg_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, so the result does not depend on the working directory.
  if (value != nullptr && value[0] == '/') return value;
  return home() / fallback;
}

// Splits a colon-separated list, keeping its order and dropping empty and relative items:
// "/a:b::/c" gives /a and /c. The fallback serves only an unset or empty variable; a list with no
// absolute item gives no folders.
std::vector<std::filesystem::path> xdg_dirs(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::string_view list = value != nullptr && value[0] != '\0' ? std::string_view(value) : fallback;
  std::vector<std::filesystem::path> out;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view item = list.substr(0, colon);
    if (!item.empty() && item.front() == '/') out.emplace_back(item);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return out;
}

// The desktop names in their given order, lowercased because they become file name prefixes:
// "ubuntu:GNOME" gives ubuntu and gnome. Only ASCII letters change, whatever the locale.
std::vector<std::string> current_desktops() {
  std::vector<std::string> out;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view list = value != nullptr ? value : "";
  while (!list.empty()) {
    const auto colon = list.find(':');
    std::string item(list.substr(0, colon));
    for (char& c : item) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!item.empty()) out.push_back(std::move(item));
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return out;
}

// Order matters, as default_application takes the first match: for "ubuntu:GNOME" the ubuntu- file
// comes first, then the gnome- one, then the general list.
void add_folder(std::vector<std::filesystem::path>& out, const std::filesystem::path& dir) {
  for (const std::string& desktop : current_desktops()) out.push_back(dir / (desktop + "-mimeapps.list"));
  out.push_back(dir / "mimeapps.list");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first entry of `key` in [Default Applications], if the file has one.
std::optional<std::string> default_in(std::string_view text, std::string_view mime_type) {
  // Lines before the first header belong to no section and are passed over.
  bool in_section = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_section = line == "[Default Applications]";
      continue;
    }
    if (!in_section) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != mime_type) continue;
    std::string_view value = trim(line.substr(eq + 1));
    const auto semi = value.find(';');
    // Only the first of several entries counts: "a.desktop;b.desktop;" gives a.desktop. An empty
    // value returns an empty string rather than nullopt, and later lines for the same type are not
    // looked at.
    return std::string(trim(value.substr(0, semi)));
  }
  return std::nullopt;
}

}  // namespace

// Escapes in two passes, undone by the reader in reverse order. A '$' becomes \$ in the first pass
// and \\$ in the second; a single backslash ends up as four. A '%' is doubled only once, since the
// second pass touches nothing but backslashes.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The value is read as a string first, where a backslash escapes.
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::filesystem::path user_applications_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / "applications";
}

std::filesystem::path user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path autostart_dir() { return user_config_dir() / "autostart"; }

std::vector<std::filesystem::path> mimeapps_search_path() {
  std::vector<std::filesystem::path> out;
  add_folder(out, user_config_dir());
  for (const auto& dir : xdg_dirs("XDG_CONFIG_DIRS", "/etc/xdg")) add_folder(out, dir);
  add_folder(out, user_applications_dir());
  for (const auto& dir : xdg_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) add_folder(out, dir / "applications");
  return out;
}

std::string default_application(std::string_view mime_type) {
  for (const auto& file : mimeapps_search_path()) {
    const auto text = read_file(file, MIMEAPPS_LIST_LIMIT);
    if (!text) continue;
    if (auto found = default_in(*text, mime_type)) {
      // An entry with an empty value does not end the search; the next file may still name one.
      if (!found->empty()) return *found;
    }
  }
  return {};
}

Result<void> set_default_application(std::string_view mime_type, std::string_view desktop_id) {
  const std::filesystem::path file = user_config_dir() / "mimeapps.list";
  // The file holds the user's other choices: one that is there but cannot
  // be read now (root's after a sudo, no descriptor left) is not replaced by
  // a list of this one entry.
  std::string old;
  FileError unread;
  if (auto text = read_file(file, MIMEAPPS_LIST_LIMIT, &unread)) {
    old = std::move(*text);
  } else if (unread.os_code != ENOENT && unread.os_code != ENOTDIR) {
    return storage_error(unread);
  }
  const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id) + ";";

  std::string out;
  bool in_section = false;
  bool written = false;
  bool saw_section = false;
  std::string_view text = old;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::string_view line = trim(raw);
    if (!line.empty() && line.front() == '[') {
      // The section ends here without a line for this type, so the entry goes in before the next
      // header is copied.
      if (in_section && !written) {
        out += entry + "\n";
        written = true;
      }
      in_section = line == "[Default Applications]";
      saw_section = saw_section || in_section;
    } else if (in_section) {
      const auto eq = line.find('=');
      if (eq != std::string_view::npos && trim(line.substr(0, eq)) == mime_type) {
        // The first matching line is replaced in place and further ones for the same type are
        // dropped, which leaves one entry. Matching lines in other sections are kept.
        if (!written) out += entry + "\n";
        written = true;
        continue;
      }
    }
    out.append(raw);
    out.push_back('\n');
  }
  // Reached when the section is absent or is the last one and held no matching line. In the second
  // case the end of the text is still inside the section, so the entry needs no new header.
  if (!written) {
    if (!saw_section) {
      if (!out.empty() && out.back() != '\n') out.push_back('\n');
      out += "[Default Applications]\n";
    }
    out += entry + "\n";
  }
  return write_text_file(file, out);
}

bool refresh_mime_cache(const std::filesystem::path& applications_dir) {
  // The folder is one argument of its own: no shell sees it.
  std::string program = "update-desktop-database";
  std::string quiet = "-q";
  std::string folder = applications_dir.string();
  // argv wants mutable char pointers, hence the named strings, which must outlive the spawn call.
  char* argv[] = {program.data(), quiet.data(), folder.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view content) {
  if (auto error = save_bytes_atomic(path, content)) return storage_error(*error);
  return {};
}

}  // namespace tw
