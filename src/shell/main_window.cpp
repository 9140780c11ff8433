/*
 * Decides how window "main" looks, where its links go, and what closing it or dropping files on it
 * does. The decisions (main_window_options, decide_navigation, decide_close) are kept apart from
 * the functions that act on the Desktop, so they can be checked alone. A stopped navigation that
 * the user chose continues in open_external, which sorts it by scheme into the mailto queue or the
 * browser. A close ends in hiding the window or in an exit request, and a drop ends in events to
 * the page.
 */
#include "shell/main_window.hpp"

#include <glib.h>

#include "files/allowed_attachments.hpp"
#include "shell/mailto.hpp"
#include "store/settings_file.hpp"

namespace tw {

WindowOptions main_window_options(const Settings& stored) {
  WindowOptions options;
  options.label = "main";
  options.title = "Tarnwick Mail";
  options.width = 1360;
  options.height = 860;
  options.min_width = 960;
  options.min_height = 600;
  options.visible = false;
  options.centred = true;
  // Theme::system gets the light colour here because the desktop's answer is not known yet;
  // create_main_window sets the final one while the window is still hidden.
  options.background = stored.theme == Theme::dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
  return options;
}

Result<void> create_main_window(Application& app, const AppShell& shell) {
  if (auto created = app.create_window(main_window_options(load_settings())); !created) return created;

  const Theme theme = load_settings().theme;
  shell.set_window_theme("main", theme);
  // The theme request is queued for the main thread; the window's answer is
  // only known after it ran, so the system case asks the desktop itself.
  const bool dark = theme == Theme::dark || (theme == Theme::system && shell.window_is_dark("main"));
  shell.set_window_background("main", dark ? DARK_BACKGROUND : LIGHT_BACKGROUND);
  return {};
}

void show_main_window(Desktop& desktop) { desktop.show_main_window(); }

void show_main_window_at_start(Desktop& desktop) { desktop.show_main_window_when_drawn(); }

void apply_window_theme(Desktop& desktop, Theme theme) { desktop.set_window_theme(theme); }

NavigationDecision decide_navigation(const NavigationRequest& request) {
  // An internal URL loads only in the existing window; asked for as a new window it falls through
  // to the rules below.
  if (!request.new_window && is_internal_url(request.url)) return {.allow = true, .open_external = false};
  // A gesture alone is not enough. A script's redirect without a gesture, or a click inside a
  // subframe that opens no new window, is stopped and goes nowhere.
  const bool chosen_by_user =
      request.user_gesture && (request.new_window || (request.main_frame && request.link_click));
  return {.allow = false, .open_external = chosen_by_user};
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string with_literal_percents(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Two hex digits must follow within the text. "50% off" becomes "50%25 off", "%41" stays as it
    // is, and a trailing "%4" becomes "%254".
    const bool starts_escape = i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
    if (url[i] == '%' && !starts_escape) {
      out += "%25";
    } else {
      out += url[i];
    }
  }
  return out;
}

}  // namespace

void open_external(Desktop& desktop, std::string_view url) {
  const std::string text = with_literal_percents(url);
  // The ENCODED flag keeps percent-escapes as written in the parsed parts, so writing the URI out
  // again does not decode them.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return;
  // Copied because the string belongs to `uri`, which is released before the comparisons below.
  // GLib returns the scheme in lower case, so "HTTPS:" matches too. `host` stays a borrowed
  // pointer and may only be read before the unref.
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // A web address needs a host a browser can look up.
  const bool plausible_host = host != nullptr && host[0] != '\0' &&
                              std::string_view(host).find_first_of(" \t\r\n\\<>^|") == std::string_view::npos;
  gchar* serialised = g_uri_to_string(uri);
  const std::string again = serialised != nullptr ? serialised : "";
  g_free(serialised);
  g_uri_unref(uri);
  if (scheme == "mailto") {
    queue_mailto(desktop, again);
  } else if ((scheme == "http" || scheme == "https") && plausible_host) {
    desktop.open_url(again);
  }
}

CloseAction decide_close(bool tray_available, const Settings& settings) {
  if (!tray_available) return CloseAction::exit;
  return settings.closeToTray ? CloseAction::hide : CloseAction::exit;
}

void on_close_requested(Desktop& desktop, const ShellFlags& flags) {
  const bool tray = flags.tray_available.load();
  // Without a tray the settings file is not read: decide_close returns exit before it looks at the
  // defaults passed here.
  if (decide_close(tray, tray ? load_settings() : Settings{}) == CloseAction::hide) {
    desktop.hide_main_window();
  } else {
    // This asks and does not end the program itself: the exit guard refuses the first such request
    // and runs the quit sequence.
    desktop.request_exit(0);
  }
}

FileDropEvent file_drop_event(DropPhase phase, const std::vector<std::string>& paths,
                              std::vector<CommandError>* refused) {
  switch (phase) {
    case DropPhase::enter:
      return {"enter", {}};
    case DropPhase::leave:
      return {"leave", {}};
    case DropPhase::drop:
      break;
  }
  // Only a drop looks at the paths; the enter and leave phases ignore them.
  return {"drop", attachments_from_paths(paths, refused)};
}

void on_file_drop(Desktop& desktop, DropPhase phase, const std::vector<std::string>& paths) {
  std::vector<CommandError> refused;
  const FileDropEvent event = file_drop_event(phase, paths, &refused);
  for (auto& failure : refused) {
    std::string told;
    serialize_mail_event(told, MailEvent{mail_event::AttachmentRefused{failure.code, std::move(failure.detail),
                                                                       failure.kind}});
    desktop.emit("mail-event", std::move(told));
  }
  std::string payload;
  serialize_file_drop_event(payload, event);
  // Sent once for each phase, even after refusals, so the page still learns that the drag has
  // ended.
  desktop.emit("file-drop", std::move(payload));
}

}  // namespace tw
