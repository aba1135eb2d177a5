// Header conventions. Windows hosts get the table's name as it stands, an
// MS-DOS time and DOS attributes. The Linux host wants Unix time, Unix modes and
// '/' as separator, with a folder's trailing separator dropped.
#include "plugin/host_conventions.h"

#include <algorithm>
#include <cstring>

namespace quarvel::host {
namespace {

constexpr bool is_folder(std::string_view name) noexcept { return !name.empty() && name.back() == '\\'; }

#if defined(_WIN32)
constexpr int FILE_TIME = 0x28210820;  // MS-DOS date and time 2000-01-01 01:01:00
constexpr int ATTR_FOLDER = 0x10;
constexpr int ATTR_FILE = 0x20;
#else
constexpr int FILE_TIME = 946688460;  // 2000-01-01 01:01:00 UTC in Unix seconds
constexpr int ATTR_FOLDER = 0040000 | 0755;  // S_IFDIR | rwxr-xr-x
constexpr int ATTR_FILE = 0100000 | 0644;    // S_IFREG | rw-r--r--
#endif

}  // namespace

void describe_entry(std::string_view name, tHeaderData& header) noexcept {
  const bool folder = is_folder(name);
#if defined(_WIN32)
  std::memcpy(header.FileName, name.data(), name.size());
#else
  const std::string_view shown = folder ? name.substr(0, name.size() - 1) : name;
  std::replace_copy(shown.begin(), shown.end(), header.FileName, '\\', '/');
#endif
  header.FileTime = FILE_TIME;
  header.FileAttr = folder ? ATTR_FOLDER : ATTR_FILE;
}

}  // namespace quarvel::host
