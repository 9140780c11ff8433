/*
 * Stands in for a desktop by answering at once: each callback is run before the method that was
 * given it returns. The only state that changes is the queue of mailto links, filled by
 * open_external and emptied by take_mailto under one lock.
 */
#include "commands/driver/headless_shell.hpp"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace tw::driver {

void HeadlessShell::choose_files(std::function<void(std::vector<std::string>)> done) {
  std::vector<std::string> picked;
  if (const char* paths = std::getenv("TARNWICK_IPC_PICKED")) {
    std::istringstream lines(paths);
    // Empty lines are skipped, so a trailing newline adds no path: "a\n\nb\n" gives a and b.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) picked.push_back(line);
  }
  done(std::move(picked));
}

void HeadlessShell::choose_save_path(SaveFileRequest, std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

void HeadlessShell::confirm(ConfirmRequest, std::function<void(bool)> done) { done(false); }

void HeadlessShell::open_path(std::filesystem::path, std::function<void(ShellError)> done) {
  done(ShellError("no desktop to open files with"));
}

std::optional<std::filesystem::path> HeadlessShell::downloads_folder() { return std::nullopt; }

void HeadlessShell::open_external(std::string url) {
  if (!url.starts_with("mailto:")) return;
  {
    std::lock_guard guard(mutex_);
    mailto_.push_back(std::move(url));
  }
  // Sent after the lock is released, so a receiver may call take_mailto from within the event
  // without blocking itself.
  emit_("mailto", "null");
}

std::vector<std::string> HeadlessShell::take_mailto() {
  std::lock_guard guard(mutex_);
  return std::exchange(mailto_, {});
}

void HeadlessShell::set_unread_badge(std::int64_t) {}

void HeadlessShell::apply_window_theme(Theme) {}

bool HeadlessShell::is_default_mail_client() { return false; }

ShellError HeadlessShell::register_mail_client() { return ShellError("no desktop to register with"); }

void HeadlessShell::offer_default_mail_client() {}

// No error is returned, so the setting counts as accepted although nothing is changed.
ShellError HeadlessShell::set_start_at_login(bool) { return std::nullopt; }

}  // namespace tw::driver
