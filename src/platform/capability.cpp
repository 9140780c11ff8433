/*
 * Decides whether a page may call a framework command. The grants form a constant table sorted by
 * area and then command, which capability_allows searches by halving. A command without an entry
 * is refused; for one that has an entry, the caller's origin and then its window label must also
 * fit. The table is fixed at compile time and the functions keep no state between calls, so they
 * need no lock.
 */
#include "platform/capability.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tw {
namespace {

// LOCAL_MAIN keeps a span onto this array, not a copy, so the array needs static storage.
constexpr std::array<std::string_view, 1> MAIN_ONLY{"main"};
constexpr GrantEntry LOCAL_MAIN{.context = ExecutionContext::local, .windows = MAIN_ONLY, .webviews = {}};

// Gives every command the same condition: a local page in the window "main". The id keeps views of
// its arguments, which is fine for the string literals used in the table.
constexpr GrantedCommand grant(std::string_view area, std::string_view command) {
  return GrantedCommand{.id = {area, command}, .entry = LOCAL_MAIN};
}

// The default command sets of the areas the page may use, of the updater
// only what the page's update flow calls (check, download, install), and
// only the restart of process control. Dialogs, opener,
// start at login, window state and every command that changes a window are
// absent on purpose: the page asks the back end for those.
constexpr std::array GRANT{
    grant("app", "bundle_type"),
    grant("app", "framework_version"),
    grant("app", "identifier"),
    grant("app", "name"),
    grant("app", "register_listener"),
    grant("app", "remove_listener"),
    grant("app", "supports_multiple_windows"),
    grant("app", "version"),
    grant("event", "emit"),
    grant("event", "emit_to"),
    grant("event", "listen"),
    grant("event", "unlisten"),
    grant("image", "from_bytes"),
    grant("image", "from_path"),
    grant("image", "new"),
    grant("image", "rgba"),
    grant("image", "size"),
    grant("menu", "append"),
    grant("menu", "create_default"),
    grant("menu", "get"),
    grant("menu", "insert"),
    grant("menu", "is_checked"),
    grant("menu", "is_enabled"),
    grant("menu", "items"),
    grant("menu", "new"),
    grant("menu", "popup"),
    grant("menu", "prepend"),
    grant("menu", "remove"),
    grant("menu", "remove_at"),
    grant("menu", "set_accelerator"),
    grant("menu", "set_as_app_menu"),
    grant("menu", "set_as_help_menu_for_nsapp"),
    grant("menu", "set_as_window_menu"),
    grant("menu", "set_as_windows_menu_for_nsapp"),
    grant("menu", "set_checked"),
    grant("menu", "set_enabled"),
    grant("menu", "set_icon"),
    grant("menu", "set_text"),
    grant("menu", "text"),
    grant("path", "basename"),
    grant("path", "dirname"),
    grant("path", "extname"),
    grant("path", "is_absolute"),
    grant("path", "join"),
    grant("path", "normalize"),
    grant("path", "resolve"),
    grant("path", "resolve_directory"),
    grant("process", "restart"),
    grant("resources", "close"),
    grant("tray", "get_by_id"),
    grant("tray", "new"),
    grant("tray", "remove_by_id"),
    grant("tray", "set_icon"),
    grant("tray", "set_icon_as_template"),
    grant("tray", "set_icon_with_as_template"),
    grant("tray", "set_menu"),
    grant("tray", "set_show_menu_on_left_click"),
    grant("tray", "set_temp_dir_path"),
    grant("tray", "set_title"),
    grant("tray", "set_tooltip"),
    grant("tray", "set_visible"),
    grant("updater", "check"),
    grant("updater", "download"),
    grant("updater", "install"),
    grant("webview", "get_all_webviews"),
    grant("webview", "internal_toggle_devtools"),
    grant("webview", "webview_position"),
    grant("webview", "webview_size"),
    grant("window", "activity_name"),
    grant("window", "available_monitors"),
    grant("window", "current_monitor"),
    grant("window", "cursor_position"),
    grant("window", "get_all_windows"),
    grant("window", "inner_position"),
    grant("window", "inner_size"),
    grant("window", "internal_toggle_maximize"),
    grant("window", "is_always_on_top"),
    grant("window", "is_closable"),
    grant("window", "is_decorated"),
    grant("window", "is_enabled"),
    grant("window", "is_focused"),
    grant("window", "is_fullscreen"),
    grant("window", "is_maximizable"),
    grant("window", "is_maximized"),
    grant("window", "is_minimizable"),
    grant("window", "is_minimized"),
    grant("window", "is_resizable"),
    grant("window", "is_visible"),
    grant("window", "monitor_from_point"),
    grant("window", "outer_position"),
    grant("window", "outer_size"),
    grant("window", "primary_monitor"),
    grant("window", "scale_factor"),
    grant("window", "scene_identifier"),
    grant("window", "theme"),
    grant("window", "title"),
};

// The order the table must be written in, byte by byte: '_' comes before the small letters, so
// "set_as_window_menu" stands before "set_as_windows_menu_for_nsapp". The binary search relies on
// it, and a grant added out of place can make its own or other commands look absent.
bool id_less(const FrameworkCommandId& a, const FrameworkCommandId& b) {
  if (a.area != b.area) return a.area < b.area;
  return a.command < b.command;
}

}  // namespace

std::span<const GrantedCommand> main_window_grant() { return GRANT; }

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for labels and
  // immune to pathological patterns.
  std::size_t p = 0;
  std::size_t t = 0;
  // npos means that no '*' has been passed yet, so there is nothing to go back to.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts out standing for an empty run. Its place and the text position are kept so
      // that the run can grow later.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and the rest of the pattern is tried
      // again. With "m*n" and "main" the star first stands for nothing, then "a", then "ai", after
      // which 'n' fits and both end together. Earlier stars need no second try, because the last
      // one can take up whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern must have been stars: "main*" matches
  // "main", but "main?" does not, as '?' needs a byte.
  return p == pattern.size();
}

bool capability_allows(FrameworkCommandId id, CallOrigin origin) {
  // Yields the first entry not below the id, which may be a different command or the end of the
  // table. For "window.close" it is "window.current_monitor", so the id has to be compared again
  // before the entry counts.
  const auto it = std::lower_bound(GRANT.begin(), GRANT.end(), id,
                                   [](const GrantedCommand& g, const FrameworkCommandId& key) {
                                     return id_less(g.id, key);
                                   });
  if (it == GRANT.end() || it->id.area != id.area || it->id.command != id.command) return false;
  const GrantEntry& entry = it->entry;
  if (entry.context == ExecutionContext::local && !origin.local) return false;
  // With no patterns in the entry this is false, so an empty list grants the command to no window.
  // "main" has no wildcard and therefore matches that label alone.
  return std::any_of(entry.windows.begin(), entry.windows.end(), [&](std::string_view pattern) {
    return glob_matches(pattern, origin.window_label);
  });
}

}  // namespace tw
