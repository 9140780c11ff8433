#pragma once
// How the web process runs the interface's scripts. JavaScriptCore tiers code
// up through a baseline JIT into its optimising compilers (DFG, then FTL).
// The interface's scripts are short handlers and one list render per change:
// the optimising compilers buy no measurable time there (scroll steps take
// the same script, style and layout time without them), while their threads
// cost CPU and their compiled code and work memory stay in the web process
// (about 7 MB at idle with 2,000 messages listed).

namespace tw {

// JavaScriptCore reads its options from the environment when a process
// starts; the web processes inherit this process's environment.
inline constexpr const char* OPTIMIZING_TIER_VARIABLE = "JSC_useDFGJIT";

// Keeps the web process's scripts on the interpreter and baseline JIT, unless
// the user set the variable already. Call before any thread starts and before
// WebKit launches a web process. True when it set the variable: programs the
// user opens from here are then started without it.
bool keep_scripts_off_optimizing_tier();
bool scripts_kept_off_optimizing_tier();

}  // namespace tw
