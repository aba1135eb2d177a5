// How the user's patterns select entries, and how names are escaped for
// terminals and JSON.
#include <string>

#include <gtest/gtest.h>

#include "tools/common/name_text.h"
#include "tools/common/patterns.h"

namespace quarvel::tools {
namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string normalized;
};

// What patterns are matched against: separators unified, empty and "."
// components dropped, nothing refused or mapped (where a name lands is
// safe_relative_name's, tested with the archive library).
TEST(NameSafetyTest, NormalizedNamesAsPatternsSeeThem) {
  const NameCase cases[] = {
      {"readme.txt", "readme.txt"},
      {"textures\\stone.dds", "textures/stone.dds"},
      {"sounds/ui/click.wav", "sounds/ui/click.wav"},
      {"textures\\", "textures"},
      {"a\\\\b//c", "a/b/c"},
      {".\\a\\.\\b", "a/b"},
      {"..a\\b..", "..a/b.."},
      {"..\\x", "../x"},
      {"C:\\x", "C:/x"},
      {"a\0b"s, "a\0b"s},
      {"", ""},
      {"./", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(printable(c.name));
    EXPECT_EQ(normalized_name(c.name), c.normalized);
  }
}

struct PatternCase {
  const char* pattern;
  const char* relative;
  bool matches;
};

TEST(NameSafetyTest, PatternsMatchNamesAndFolders) {
  const PatternCase cases[] = {
      {"readme.txt", "readme.txt", true},
      {"README.TXT", "readme.txt", true},
      {"*.wav", "sounds/ui/click.wav", true},
      {"*.wav", "sounds/ui/click.wave", false},
      {"sounds\\ui\\*", "sounds/ui/click.wav", true},
      {"textures", "textures/stone.dds", true},   // a folder selects its contents
      {"textures", "textures2/stone.dds", false},
      {"tex*", "textures/stone.dds", true},
      {"?eadme.txt", "readme.txt", true},
      {"?readme.txt", "readme.txt", false},
      {"*a*b*c*", "xaxbxcx", true},
      {"*a*b*c*d", "xaxbxcx", false},
      {"", "readme.txt", false},
      {"*", "anything/at/all", true},
      {"[*].txt", "*.txt", true},
      {"[*].txt", "a.txt", false},
      {"[[]1]", "[1]", true},
      {"file[0-9]", "file7", true},
      {"file[!0-9]", "file7", false},
      {"file[!0-9]", "filex", true},
      {"[A-C]x", "bx", true},
      {"a[", "a[", true},  // an unclosed set is an ordinary '['
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.relative), c.matches) << c.pattern << " vs " << c.relative;
  }
}

struct TextCase {
  std::string name;
  std::string printable;
  std::string json;
};

TEST(NameSafetyTest, NamesAreEscapedForTerminalsAndJson) {
  const TextCase cases[] = {
      {"a\0b\n\x7f"s, "a\\x00b\\x0a\\x7f", "\"a\\u0000b\\u000a\\u007f\""},
      {"plain\\name", "plain\\name", "\"plain\\\\name\""},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07", "\"\\u001b]0;t\\u0007\""},
      {"c1 \x9b raw", "c1 \\x9b raw", "\"c1 \\udc9b raw\""},
      {"c1 \xc2\x9b utf-8", "c1 \\xc2\\x9b utf-8", "\"c1 \\u009b utf-8\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf", "\"overlong \\udcc0\\udcaf\""},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80", "\"surrogate \\udced\\udca0\\udc80\""},
      {"cut \xe2\x82", "cut \\xe2\\x82", "\"cut \\udce2\\udc82\""},
      {"quote\"", "quote\"", "\"quote\\\"\""},
      // Bidirectional controls and zero-width characters, which would make a
      // shown name read as another; JSON keeps them, for programs.
      {"rlo \xe2\x80\xae gpj.exe", "rlo \\xe2\\x80\\xae gpj.exe", "\"rlo \xe2\x80\xae gpj.exe\""},
      {"zw \xe2\x80\x8b \xe2\x80\x8d \xe2\x81\xa0 \xef\xbb\xbf .",
       "zw \\xe2\\x80\\x8b \\xe2\\x80\\x8d \\xe2\\x81\\xa0 \\xef\\xbb\\xbf .",
       "\"zw \xe2\x80\x8b \xe2\x80\x8d \xe2\x81\xa0 \xef\xbb\xbf .\""},
      {"lrm \xe2\x80\x8e alm \xd8\x9c fsi \xe2\x81\xa8 .", "lrm \\xe2\\x80\\x8e alm \\xd8\\x9c fsi \\xe2\\x81\\xa8 .",
       "\"lrm \xe2\x80\x8e alm \xd8\x9c fsi \xe2\x81\xa8 .\""},
      {"kept \xe2\x80\x90 \xe2\x81\xaa .", "kept \xe2\x80\x90 \xe2\x81\xaa .", "\"kept \xe2\x80\x90 \xe2\x81\xaa .\""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(printable(c.name), c.printable);
    EXPECT_EQ(json_quoted(c.name), c.json);
  }
}

}  // namespace
}  // namespace quarvel::tools
