// How this build's hosts are shown an archive's entries: the separator, the
// folder marker, the listed form of a stored name (by this system's name
// rules), and the time and attributes of a header record. The plug-in fills
// its records from here; the host program, the mount and the tests read
// records and build paths by it. The one place that differs per build; pure
// values, no OS calls.
#pragma once
#include <string>
#include <string_view>

namespace quarvel::host_convention {

#if defined(_WIN32)
// Windows hosts: '\' names, a folder's name ends in '\', an MS-DOS time and DOS attributes.
inline constexpr char SEPARATOR = '\\';
inline constexpr bool FOLDER_MARKER = true;
inline constexpr int FILE_TIME = 0x28210820;  // MS-DOS date and time 2000-01-01 01:01:00
inline constexpr int ATTR_FOLDER = 0x10;
inline constexpr int ATTR_FILE = 0x20;
#else
// The Linux host: '/' names with no folder marker, Unix time and Unix modes.
inline constexpr char SEPARATOR = '/';
inline constexpr bool FOLDER_MARKER = false;
inline constexpr int FILE_TIME = 946688460;         // 2000-01-01 01:01:00 UTC in Unix seconds
inline constexpr int ATTR_FOLDER = 0040000 | 0755;  // S_IFDIR | rwxr-xr-x
inline constexpr int ATTR_FILE = 0100000 | 0644;    // S_IFREG | rw-r--r--
#endif

// A name as the table stores it names a folder when it ends in '\'.
constexpr bool is_stored_folder(std::string_view stored) noexcept { return !stored.empty() && stored.back() == '\\'; }

// A stored name as this build's host is shown it: its safe relative form
// (safe_relative_name) by THIS_SYSTEM's rules with SEPARATOR, and a folder's
// marker where FOLDER_MARKER.
// Throws std::bad_alloc.
std::string listed_form(std::string_view stored);

// Whether a header record's FileAttr, as this build's hosts read it, marks a
// folder: the DOS folder bit on Windows, a Unix folder mode on Linux. Holds for
// any plug-in's attributes, not only ATTR_FOLDER.
bool is_folder_attr(int attr) noexcept;

}  // namespace quarvel::host_convention
