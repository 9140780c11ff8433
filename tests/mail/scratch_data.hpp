#pragma once
// A scratch data directory for a test's lifetime.

#include <filesystem>
#include <memory>

namespace tw {
class DataDirOverride;
}

namespace tw::test {

class ScratchData {
 public:
  ScratchData();
  ~ScratchData();
  ScratchData(const ScratchData&) = delete;
  ScratchData& operator=(const ScratchData&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<DataDirOverride> override_;
};

}  // namespace tw::test
