/*
 * Holds the one ShellFlags of the process, built on first call.
 */
#include "shell/desktop.hpp"

namespace tw {

ShellFlags& shell_flags() {
  static ShellFlags flags;
  return flags;
}

}  // namespace tw
