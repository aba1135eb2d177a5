// Windows identities for created_files.h: the file's number on its volume,
// read from a handle that asks for no data and shares everything, so that no
// other program's open is disturbed. The destination's files are taken to be
// on one volume (see file_index_of for why no serial number is asked for).
#include "platform/handle_win32.h"
#include "tools/host/created_files.h"

namespace quarvel::tools {

bool CreatedFiles::identity_of(const std::string& path, Identity& identity) {
  const platform::ScopedHandle file(
      ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  const std::uint64_t index = platform::file_index_of(file.get());
  if (index == 0) return false;
  identity = {0, index};
  return true;
}

}  // namespace quarvel::tools
