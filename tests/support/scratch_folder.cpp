// Scratch folders; trusts nothing but the file system.
#include "tests/support/scratch_folder.h"

#include <random>

#include "tests/support/fixture_writer.h"

namespace quarvel::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  // A random name: runs side by side never share a folder, and create_directory
  // refuses one that is already there.
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  do {
    path_ = base / ("quarvel-" + std::to_string(random()) + "-" + std::to_string(random()));
  } while (!fs::create_directory(path_));
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::put(const std::string& name, std::span<const std::byte> bytes) const {
  const fs::path file = path_ / name;
  fixture::write_file(file, bytes);
  return file.string();
}

}  // namespace quarvel::test
