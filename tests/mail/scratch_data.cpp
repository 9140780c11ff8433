/*
 * Makes a fresh temporary directory, points the data directory at it while the object lives, and
 * deletes it afterwards.
 */
#include "mail/scratch_data.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "store/data_dir.hpp"

namespace tw::test {

ScratchData::ScratchData() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tw-mail-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  override_ = std::make_unique<DataDirOverride>(path_);
}

ScratchData::~ScratchData() {
  // The override ends before the directory it points to is deleted.
  override_.reset();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tw::test
