#pragma once
// mailto: links handed to the running program: from its own command line,
// from a second launch, and from links the page may not follow itself. They
// wait in one queue until the page takes them all.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"

namespace tw {

class MailtoQueue {
 public:
  void push(std::string url);
  // The whole queue in arrival order; the queue is empty afterwards.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

MailtoQueue& pending_mailto();

// Appends the URL, then emits "mailto" (null payload) to window "main".
void queue_mailto(Desktop& desktop, std::string url, MailtoQueue& queue = pending_mailto());

// Queues every argument after the program path that starts with "mailto:"
// in any letter case, unchanged.
void handle_cli_mailto(Desktop& desktop, const std::vector<std::string>& args,
                       MailtoQueue& queue = pending_mailto());

// A later launch: its mailto: links are queued and, unless it carries
// "--hidden", the window comes to the front. Its folder is not used.
void on_second_instance(Desktop& desktop, const std::vector<std::string>& args, std::string_view cwd,
                        MailtoQueue& queue = pending_mailto());

std::vector<std::string> take_mailto();

// "--hidden" exactly, anywhere in the list.
bool has_hidden_flag(const std::vector<std::string>& args);

}  // namespace tw
