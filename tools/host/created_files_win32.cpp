// Windows identities for created_files.h: the volume's serial number and the
// file's ID, read from a handle that asks for no data and shares everything,
// so that no other program's open is disturbed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "tools/host/created_files.h"

namespace quarvel::tools {

bool CreatedFiles::identity_of(const std::string& path, Identity& identity) {
  const HANDLE file =
      ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_ID_INFO id{};
  const BOOL known = ::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id);
  ::CloseHandle(file);
  if (known == FALSE) return false;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, id.FileId.Identifier, sizeof low);
  std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
  identity = {id.VolumeSerialNumber ^ high, low};
  return true;
}

}  // namespace quarvel::tools
