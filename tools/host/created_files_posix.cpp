// POSIX identities for created_files.h: device and inode, as lstat tells
// them. They matter on a file system that folds case (vfat, a casefolded
// ext4 folder), where two listed names can reach one file here too.
#include <sys/stat.h>

#include "tools/host/created_files.h"

namespace quarvel::tools {

bool CreatedFiles::identity_of(const std::string& path, Identity& identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

}  // namespace quarvel::tools
