/*
 * Collects mailto: links in a locked queue until the page takes them. Links arrive through
 * queue_mailto, which stores first and signals second; handle_cli_mailto picks them out of a
 * command line, and on_second_instance does so for a later launch. The event carries no URL, so
 * the queue stays the one source of the links.
 */
#include "shell/mailto.hpp"

#include <algorithm>
#include <utility>

namespace tw {

void MailtoQueue::push(std::string url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(std::move(url));
}

std::vector<std::string> MailtoQueue::take() {
  std::lock_guard lock(mutex_);
  // Swaps in an empty list under the lock, so a URL pushed meanwhile lands in this batch or the
  // next, never in both.
  return std::exchange(urls_, {});
}

MailtoQueue& pending_mailto() {
  static auto* queue = new MailtoQueue();  // lives for the whole process
  return *queue;
}

void queue_mailto(Desktop& desktop, std::string url, MailtoQueue& queue) {
  queue.push(std::move(url));
  // Emitted after the push, so a page that reacts by taking the queue finds the URL there. If
  // nobody listens yet, the event is lost but the URL still waits.
  desktop.emit("mailto", "null");
}

void handle_cli_mailto(Desktop& desktop, const std::vector<std::string>& args, MailtoQueue& queue) {
  constexpr std::string_view PREFIX = "mailto:";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // std::equal below reads seven characters of the argument, so a shorter one must be skipped
    // first.
    if (arg.size() < PREFIX.size()) continue;
    const bool is_mailto = std::equal(PREFIX.begin(), PREFIX.end(), arg.begin(), [](char p, char a) {
      // Only the argument's letter is lowered, as PREFIX is already lower case: "MailTo:a@b"
      // matches.
      return p == ((a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a);
    });
    if (is_mailto) queue_mailto(desktop, arg, queue);
  }
}

void on_second_instance(Desktop& desktop, const std::vector<std::string>& args, std::string_view,
                        MailtoQueue& queue) {
  handle_cli_mailto(desktop, args, queue);
  if (!has_hidden_flag(args)) desktop.show_main_window();
}

std::vector<std::string> take_mailto() { return pending_mailto().take(); }

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

}  // namespace tw
