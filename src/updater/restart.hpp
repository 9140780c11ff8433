#pragma once
// Restarting into an installed update. The page asks for it; the program
// first ends its main loop and gives up its single-instance hold, then
// replaces its process with a fresh start of the program file, so the new
// start is the one and only instance.

#include <string>
#include <vector>

#include "records/error.hpp"

namespace tw {

// Marks that the program should start anew once its main loop has ended.
void request_restart();
bool restart_requested();

// Replaces this process with a new start of the program: the AppImage when
// running from one ($APPIMAGE), else this program's file as it is installed
// now (see running_program_file). Of `args` (the original command line,
// program path first) only the options ("--…") are passed on: a mailto link
// was handed over already. Returns only when the start failed.
CommandError restart_program(const std::vector<std::string>& args);

}  // namespace tw
