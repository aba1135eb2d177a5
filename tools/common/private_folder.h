// The one private scratch folder of the tree: quarvel-host's folder for `cat`,
// the tests' and fuzz replays' scratch space and the benchmarks' destinations.
// One header, a POSIX and a Windows implementation; trusts the file system.
#pragma once
#include <filesystem>
#include <string_view>

namespace quarvel::tools {

// A new folder with a unique name that starts with `prefix`, inside `parent`
// (the temporary directory, TMPDIR, when empty), which only this user can
// enter; removed with all it holds when the object goes.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string_view prefix = "quarvel-",
                         const std::filesystem::path& parent = {});  // std::filesystem::filesystem_error
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarvel::tools
