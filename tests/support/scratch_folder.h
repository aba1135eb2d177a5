// The one scratch folder of the tests, fuzz replays and benchmarks: a fresh
// folder with a random name under the temporary directory (TMPDIR), readable
// by its owner only, removed with everything in it when the object goes.
#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace quarvel::test {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Writes bytes to a file of this folder, replacing what was there, and
  // returns its path; std::runtime_error when it cannot be written whole.
  std::string put(const std::string& name, std::span<const std::byte> bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quarvel::test
