#pragma once
// Every command test runs against a scratch data directory.

#include <gtest/gtest.h>

#include "commands/fakes.hpp"
#include "files/scratch_dir.hpp"
#include "store/data_dir.hpp"

namespace tw::testing {

class CommandTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  DataDirOverride data_dir{scratch.path() / "data"};
  Harness harness;
  FakeShell& shell = *harness.shell;
  FakeEngine& engine = *harness.engine;

  Reply call(const std::string& name, const std::string& payload = "{}") { return harness.call(name, payload); }
};

}  // namespace tw::testing
