// This build's host convention pinned to the literal values its hosts read
// (the plug-in and host tests compare records with the convention itself), and
// the listed form and folder attributes checked over a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "names/host_convention.h"

namespace quarvel::test {
namespace {

using namespace host_convention;

#if defined(_WIN32)
// Windows file managers read an MS-DOS time, DOS attributes and '\' names.
static_assert(SEPARATOR == '\\' && FOLDER_MARKER);
static_assert(FILE_TIME == 0x28210820 && ATTR_FOLDER == 0x10 && ATTR_FILE == 0x20);
#else
// Linux file managers read Unix seconds, Unix modes and '/' names.
static_assert(SEPARATOR == '/' && !FOLDER_MARKER);
static_assert(FILE_TIME == 946688460 && ATTR_FOLDER == 040755 && ATTR_FILE == 0100644);
#endif

struct ListedCase {
  const char* stored;
  const char* on_windows;  // as Windows hosts are shown it
  const char* on_linux;    // as the Linux host is shown it
};

TEST(HostConvention, ListedFormHasThisBuildsSeparatorFolderMarkerAndNameRules) {
  const ListedCase cases[] = {
      {"readme.txt", "readme.txt", "readme.txt"},
      {"textures\\stone.dds", "textures\\stone.dds", "textures/stone.dds"},
      {"textures\\", "textures\\", "textures"},
      {"a/b\\", "a\\b\\", "a/b"},
      {"..\\..\\up.txt", "up.txt", "up.txt"},
      {"C:\\", "_\\", "_"},
      {"aux.lua", "au_.lua", "aux.lua"},  // each system's own name rules
      {"version 1.\\", "version 1_\\", "version 1."},
  };
  for (const ListedCase& c : cases) {
    EXPECT_EQ(listed_form(c.stored), SEPARATOR == '\\' ? c.on_windows : c.on_linux) << c.stored;
  }
}

TEST(HostConvention, FolderAttributesAreToldFromFileAttributes) {
  struct AttrCase {
    int attr;
    bool folder;
  };
#if defined(_WIN32)
  // A foreign plug-in may set other DOS bits beside the folder bit.
  const AttrCase cases[] = {{ATTR_FOLDER, true}, {ATTR_FILE, false}, {0x10 | 0x01, true}, {0x01, false}, {0, false}};
#else
  // Any folder mode, not only ours; a socket's mode holds S_IFDIR's bit too.
  const AttrCase cases[] = {{ATTR_FOLDER, true}, {ATTR_FILE, false}, {040700, true}, {0140755, false}, {0, false}};
#endif
  for (const AttrCase& c : cases) EXPECT_EQ(is_folder_attr(c.attr), c.folder) << std::oct << c.attr;
  EXPECT_TRUE(is_stored_folder("a\\"));
  EXPECT_FALSE(is_stored_folder("a/"));
  EXPECT_FALSE(is_stored_folder(""));
}

}  // namespace
}  // namespace quarvel::test
