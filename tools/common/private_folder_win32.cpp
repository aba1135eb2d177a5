// Windows side of the private folder: a random name, taken again until
// create_directory makes a folder that was not there. The folder inherits the
// user's own temporary directory's access rights.
#include <random>
#include <string>
#include <system_error>

#include "tools/common/private_folder.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(std::string_view prefix, const fs::path& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::random_device random;
  for (;;) {
    const fs::path candidate = base / (std::string(prefix) + std::to_string(random()) + "-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace quarvel::tools
