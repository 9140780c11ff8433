#pragma once
// What the commands need of the desktop: native dialogs, the opener, the
// unread badge, the window theme, the default mail program and start at
// login. The desktop shell implements it over the platform layer; tests and
// the headless driver give a fake, so every command runs without a display.
//
// Dialogs and the opener answer through a callback, called exactly once from
// any thread, so a command waits for the user without holding a runtime
// worker. Every other member is safe from any thread and returns promptly;
// an implementation that must touch the toolkit hops to the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/settings.hpp"

namespace tw {

// None on success, else the system's text of the failure.
using ShellError = std::optional<std::string>;

struct SaveFileRequest {
  // Already safe as one file-name component.
  std::string suggested_name;
  // None: the dialog starts where the system chooses.
  std::optional<std::filesystem::path> start_folder;
};

struct ConfirmRequest {
  // Shown as plain text, never as markup.
  std::string text;
  std::string ok_label;
  std::string cancel_label;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Multi-file open dialog over window "main" (no parent when it does not
  // exist). The entries are local paths or file: URLs in the dialog's
  // order; none when the user cancelled.
  virtual void choose_files(std::function<void(std::vector<std::string>)> done) = 0;

  // Save dialog over window "main" that asks before replacing a file. The
  // chosen local path or file: URL; none when the user cancelled.
  virtual void choose_save_path(SaveFileRequest request,
                                std::function<void(std::optional<std::string>)> done) = 0;

  // Modal message dialog titled "Tarnwick Mail" over window "main" with two
  // buttons; true only when the user chose the ok button.
  virtual void confirm(ConfirmRequest request, std::function<void(bool)> done) = 0;

  // Opens a local file with the program the desktop associates with its
  // type. The path goes to the launcher as one argument, never through a
  // shell. Answers once the launch was started or failed; never waits for
  // the opened program.
  virtual void open_path(std::filesystem::path path, std::function<void(ShellError)> done) = 0;

  // The user's Downloads folder, or none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> downloads_folder() = 0;

  // A link leaving the page: mailto: URLs join the pending mailto queue and
  // the page is told by the event "mailto"; http and https URLs open in the
  // user's browser; anything else is ignored. Failures are ignored.
  virtual void open_external(std::string url) = 0;

  // Moves the whole pending mailto queue out, oldest first.
  virtual std::vector<std::string> take_mailto() = 0;

  // The tray tooltip and the badge follow the count; a count equal to the
  // last one applied changes nothing.
  virtual void set_unread_badge(std::int64_t count) = 0;

  // Window "main" follows the system theme, or is set light or dark;
  // nothing happens without the window.
  virtual void apply_window_theme(Theme theme) = 0;

  // Whether the user's handler of mailto: links is this program; any
  // failure to find out counts as false.
  virtual bool is_default_mail_client() = 0;
  // Offers the program as a handler of mailto: links.
  virtual ShellError register_mail_client() = 0;
  // Where the user picks the default mail program; a registered program
  // that is not the default yet asks for it here. Failures are ignored.
  virtual void offer_default_mail_client() = 0;

  // Starting the program at login with "--hidden", on or off.
  virtual ShellError set_start_at_login(bool enabled) = 0;
};

}  // namespace tw
