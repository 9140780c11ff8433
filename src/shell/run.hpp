#pragma once

namespace tw {

// The whole start of the program; returns only with the process's exit code.
int run(int argc, char** argv);

}  // namespace tw
