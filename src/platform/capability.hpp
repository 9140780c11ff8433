#pragma once
// The grant of framework commands to the page: which of the platform's own
// commands the page may call, from which window and from which origin.

#include <span>
#include <string_view>

namespace tw {

// A framework command is named by its area and its command: "app.version".
struct FrameworkCommandId {
  std::string_view area;
  std::string_view command;
};

enum class ExecutionContext { local, remote };

struct GrantEntry {
  ExecutionContext context = ExecutionContext::local;
  std::span<const std::string_view> windows;   // glob patterns
  std::span<const std::string_view> webviews;  // glob patterns
};

struct GrantedCommand {
  FrameworkCommandId id;
  GrantEntry entry;
};

// The grant, ordered by "area.command".
std::span<const GrantedCommand> main_window_grant();

// Who is asking: the label of the calling window and whether the calling
// document is the program's own embedded page.
struct CallOrigin {
  std::string_view window_label;
  bool local = false;
};

// True when the command is granted to the caller: an entry exists, the
// window label matches one of its patterns and the page is local whenever
// the entry asks for it.
bool capability_allows(FrameworkCommandId id, CallOrigin origin);

// Shell-style glob with '*' and '?', used for window labels.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace tw
