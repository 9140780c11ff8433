#pragma once
// Settings the web view's helper processes (web content, network) read from
// the environment they inherit from this process when WebKit launches them.

#include <string_view>
#include <vector>

namespace tw {

struct WebProcessSetting {
  std::string_view variable;
  std::string_view value;
};

inline constexpr WebProcessSetting WEB_PROCESS_SETTINGS[] = {
    // JavaScriptCore tiers code up through a baseline JIT into its optimising
    // compilers (DFG, then FTL). The interface's scripts are short handlers
    // and one list render per change: scroll steps take the same script,
    // style and layout time without the optimising compilers, while their
    // threads cost CPU and their code and work memory stay in the web process
    // (about 7 MB at idle with 2,000 messages listed).
    {"JSC_useDFGJIT", "false"},
    // The C heap of the web process belongs to the libraries under WebKit
    // (the GL driver's compiler, fonts, ICU). Glibc raises its thresholds to
    // the largest block freed so far and then keeps megabytes of freed memory
    // at idle; fixed thresholds give it back (about 2.5 MB).
    {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072"},
};

// Sets every variable of WEB_PROCESS_SETTINGS the user has not set already.
// Call before any thread starts and before WebKit launches a process.
void set_web_process_environment();

// The variables set_web_process_environment set: programs the user opens from
// here are started without them.
const std::vector<std::string_view>& web_process_variables_set();

}  // namespace tw
