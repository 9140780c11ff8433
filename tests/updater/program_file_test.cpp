/*
 * Checks how the running program's file is found from the link text in /proc, which gains "
 * (deleted)" once the file has been replaced. One test feeds made-up link texts to
 * program_file_from_link, the next takes the text from a real child process whose file is swapped,
 * and the last asks for the test program itself. The first two work in a scratch folder of their
 * own.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updater/program_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The kernel's link text for the running program, as it reads before and
// after a package manager replaced the file.
TEST(ProgramFile, TakesTheUpgradedFileForOneReplacedWhileRunning) {
  std::string pattern = (fs::temp_directory_path() / "tw-program-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  for (const char* name : {"tarnwick-mail", "odd (deleted)", "My Mail"}) std::ofstream(dir / name) << "program";

  struct Case {
    const char* name;
    std::string link;
    fs::path expected;
  };
  const std::string bin = dir.string();
  // The suffix is dropped only when the full text names no file and the shorter one does. "odd
  // (deleted)" exists and is kept whole; "gone" was never created, so its text comes back
  // unchanged.
  const std::vector<Case> cases = {
      {"a plain path", bin + "/tarnwick-mail", dir / "tarnwick-mail"},
      {"replaced by an upgrade", bin + "/tarnwick-mail (deleted)", dir / "tarnwick-mail"},
      {"replaced, a name with a space", bin + "/My Mail (deleted)", dir / "My Mail"},
      {"removed and not put back", bin + "/gone (deleted)", dir / "gone (deleted)"},
      {"a file whose own name ends so", bin + "/odd (deleted)", dir / "odd (deleted)"},
      {"that file replaced by an upgrade", bin + "/odd (deleted) (deleted)", dir / "odd (deleted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_file_from_link(c.link), c.expected) << c.name;
  fs::remove_all(dir);
}

// A program running while an upgrade puts a new file in its place, as a
// package manager does (a new file renamed over the old one).
TEST(ProgramFile, ReadsTheKernelsTextForAFileReplacedWhileRunning) {
  std::string pattern = (fs::temp_directory_path() / "tw-program-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path program = dir / "tarnwick-mail";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));

  std::string path = program.string();
  std::string seconds = "60";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, so 0 is the only success.
  ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
  const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
  std::error_code ec;
  ASSERT_EQ(fs::read_symlink(exe, ec), program) << ec.message();

  // The new file is made in the same folder so that the rename stays within one file system and
  // takes the name in one step. The child keeps running from the old file, which no longer has a
  // name.
  fs::copy_file("/bin/sleep", dir / "tarnwick-mail.new");
  fs::rename(dir / "tarnwick-mail.new", program);
  // This has to be read while the child lives, as its exe link cannot be followed after it ends.
  const std::string replaced = fs::read_symlink(exe, ec).string();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(replaced, path + " (deleted)");
  EXPECT_EQ(program_file_from_link(replaced), program);
  fs::remove_all(dir);
}

TEST(ProgramFile, IsThisProgramWhileItsFileIsInPlace) {
  const auto found = running_program_file();
  ASSERT_TRUE(found) << format_command_error(found.error());
  // Compares the files behind both paths, so a different spelling of the path does not matter.
  EXPECT_TRUE(fs::equivalent(*found, "/proc/self/exe"));
}

}  // namespace
}  // namespace tw
