// Header conventions. Every host gets the table's name in its safe relative
// form (safe_relative_name); Windows hosts with '\' as separator and a
// trailing '\' on a folder, an MS-DOS time and DOS attributes; the Linux host
// with '/' and no trailing separator, Unix time and Unix modes.
#include "plugin/host_conventions.h"

#include <cstring>
#include <string>

#include "archive/file_table.h"
#include "archive/listed_name.h"

namespace quarvel::host {
namespace {

constexpr bool is_folder(std::string_view name) noexcept { return !name.empty() && name.back() == '\\'; }

#if defined(_WIN32)
constexpr char SEPARATOR = '\\';
constexpr bool FOLDER_MARKER = true;
constexpr int FILE_TIME = 0x28210820;  // MS-DOS date and time 2000-01-01 01:01:00
constexpr int ATTR_FOLDER = 0x10;
constexpr int ATTR_FILE = 0x20;
#else
constexpr char SEPARATOR = '/';
constexpr bool FOLDER_MARKER = false;
constexpr int FILE_TIME = 946688460;  // 2000-01-01 01:01:00 UTC in Unix seconds
constexpr int ATTR_FOLDER = 0040000 | 0755;  // S_IFDIR | rwxr-xr-x
constexpr int ATTR_FILE = 0100000 | 0644;    // S_IFREG | rw-r--r--
#endif

// The mapped name is no longer than the stored one (or "_"), plus a folder's
// marker, and must leave the field's last byte for the NUL.
static_assert(MAX_NAME_LENGTH + 1 < NAME_FIELD_SIZE, "a listed name may not fill the host's name field");

}  // namespace

std::string listed_form(std::string_view name) {
  std::string shown = safe_relative_name(name, SEPARATOR);
  if (is_folder(name) && FOLDER_MARKER) shown += SEPARATOR;
  return shown;
}

void describe_entry(std::string_view name, tHeaderData& header) {
  const bool folder = is_folder(name);
  const std::string shown = listed_form(name);
  std::memcpy(header.FileName, shown.data(), shown.size());
  header.FileTime = FILE_TIME;
  header.FileAttr = folder ? ATTR_FOLDER : ATTR_FILE;
}

}  // namespace quarvel::host
