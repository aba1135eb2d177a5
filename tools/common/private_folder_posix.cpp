// POSIX side of the private folder: mkdtemp makes it with mode 0700 under a
// name no other process holds.
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tools/common/private_folder.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(std::string_view prefix, const fs::path& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string name = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    throw fs::filesystem_error("cannot create a private folder", fs::path(name),
                               std::error_code(errno, std::generic_category()));
  }
  path_ = name;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace quarvel::tools
