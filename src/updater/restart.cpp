/*
 * Holds the wish to restart and carries it out. request_restart only sets an atomic flag, which
 * may happen on any thread; restart_program later replaces the process and does not look at the
 * flag.
 */
#include "updater/restart.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "updater/program_file.hpp"

namespace tw {
namespace {

std::atomic<bool> restart_flag{false};

}  // namespace

void request_restart() { restart_flag.store(true); }

bool restart_requested() { return restart_flag.load(); }

CommandError restart_program(const std::vector<std::string>& args) {
  std::string program;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    program = appimage;
  } else {
    auto found = running_program_file();
    if (!found) {
      return command_error_new(ErrorCode::unknown,
                               "cannot find the program file: " + found.error().detail.value_or(""));
    }
    program = found->string();
  }
  std::vector<std::string> kept{program};
  // Starts at 1 because the program path already stands first: {"app", "--quiet", "mailto:x"}
  // keeps only "--quiet".
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("--")) kept.push_back(args[i]);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in `kept`, which must not change before execv; the list has
  // to end with a null pointer.
  for (std::string& arg : kept) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, since success never returns.
  return command_error_new(ErrorCode::unknown, std::string("cannot start ") + program + ": " + std::strerror(errno));
}

}  // namespace tw
