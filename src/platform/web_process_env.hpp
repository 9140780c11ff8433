#pragma once
// Settings the web view's helper processes (web content, network) read from
// the environment they inherit from this process when WebKit launches them.

#include <string_view>
#include <vector>

#include "platform/environment_settings.hpp"

namespace tw {

using WebProcessSetting = EnvironmentSetting;

inline constexpr WebProcessSetting WEB_PROCESS_SETTINGS[] = {
    // JavaScriptCore tiers code up through a baseline JIT into its optimising
    // compilers (DFG, then FTL). The interface's scripts are short handlers
    // and one list render per change: scroll steps take the same script,
    // style and layout time without the optimising compilers, while their
    // threads cost CPU and their code and work memory stay in the web process
    // (about 7 MB at idle with 2,000 messages listed).
    {"JSC_useDFGJIT", "false"},
};

// Sets every variable of WEB_PROCESS_SETTINGS the user has not set already.
// Call before any thread starts and before WebKit launches a process.
void set_web_process_environment();

// The variables set_web_process_environment set: programs the user opens from
// here are started without them.
const std::vector<std::string_view>& web_process_variables_set();

// Takes back what set_web_process_environment set, before this process
// becomes a new start of the program (after an update): that start must find
// only the user's own values, or it would take them for the user's and pass
// them on to the programs the user opens from it.
void drop_web_process_environment();

}  // namespace tw
