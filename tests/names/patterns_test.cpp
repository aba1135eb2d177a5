// How the user's patterns select entries, and how names are escaped for
// terminals and JSON.
#include <string>

#include <gtest/gtest.h>

#include "names/patterns.h"
#include "tools/common/name_text.h"

namespace quarvel::tools {
namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string normalized;
};

// What patterns are matched against: separators unified, empty and "."
// components dropped, nothing refused or mapped (where a name lands is
// safe_relative_name's, tested in safe_name_test.cpp).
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
  std::string pattern;
  std::string relative;  // a normalized name
  bool matches;
};

TEST(NameSafetyTest, PatternsMatchNamesAndFolders) {
  const PatternCase cases[] = {
      {"*.wav", "sounds/ui/click.wav", true},
      {"*.wav", "sounds/ui/click.wave", false},
      {"sounds\\ui\\*", "sounds/ui/click.wav", true},
      {"tex*", "textures/stone.dds", true},  // a folder selects its contents
      {"tex*", "text.txt", true},
      {"TEX*", "textures/stone.dds", true},
      {"?eadme.txt", "readme.txt", true},
      {"?readme.txt", "readme.txt", false},
      {"*a*b*c*", "xaxbxcx", true},
      {"*a*b*c*d", "xaxbxcx", false},
      {"", "readme.txt", false},
      {"readme.txt", "readme.txt", false},  // no wildcard: not a glob
      {"*", "anything/at/all", true},
      {"[*].txt", "*.txt", true},
      {"[*].txt", "a.txt", false},
      {"[[]1]", "[1]", true},
      {"file[0-9]", "file7", true},
      {"file[!0-9]", "file7", false},
      {"file[!0-9]", "filex", true},
      {"[A-C]x", "bx", true},
      {"a[", "a[", true},  // an unclosed set is an ordinary '['
      // '?' is one character where the name is valid UTF-8, one byte elsewhere.
      {"caf?.txt", "caf\xc3\xa9.txt", true},
      {"caf??.txt", "caf\xc3\xa9.txt", false},
      {"?", "\xe2\x82\xac", true},
      {"??", "\xf0\x9f\x98\x80", false},
      {"x?y", "x\xffy", true},              // not UTF-8: a byte
      {"x?y", "x\xc3y", true},              // a lead byte with no sequence after it is a byte
      {"x?", "x\xc3\xa9\xa9", false},    // a stray continuation byte is a byte of its own
      {"x??", "x\xc3\xa9\xa9", true},
      // '*' gives up whole characters: no '?' starts inside one.
      {"*??z*", "\xe2\x82\xaczy", false},
      {"*?z*", "\xe2\x82\xaczy", true},
      // The listing's escapes, as the listing prints a name that is not UTF-8.
      {"caf\\xe9.txt", "caf\xe9.txt", false},  // no wildcard: a literal, below
      {"caf\\xe9*", "caf\xe9.txt", true},
      {"caf\\xE9*", "caf\xe9.txt", true},
      {"bell\\x07*", "bell\x07.wav", true},
      {"bin\\x64*", "bin/x64/a.dll", true},    // "\x64" is no escape: 'd' is shown as it is
      {"bin\\x64*", "bind.dll", false},
      {"bin\\xff*", "bin/xff.dll", true},       // read both ways
      {"bin\\xff*", "bin\xff.dll", true},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).matches(c.relative), c.matches)
        << printable(c.pattern) << " vs " << printable(c.relative);
  }
}

TEST(NameSafetyTest, LiteralPatternsNameAnEntryOrItsFolder) {
  struct LiteralCase {
    std::string pattern;
    std::string relative;
    bool is;     // the entry itself
    bool names;  // it or a folder holding it
  };
  const LiteralCase cases[] = {
      {"readme.txt", "readme.txt", true, true},
      {"README.TXT", "readme.txt", true, true},
      {"textures", "textures/stone.dds", false, true},
      {"textures\\", "textures/stone.dds", false, true},
      {"textures", "textures2/stone.dds", false, false},
      {"./a//b", "a/b", true, true},
      {"", "readme.txt", false, false},
      {"*.txt", "a.txt", false, false},
      // The listing's own escaped form of a name that is not valid UTF-8.
      {"caf\\xe9.txt", "caf\xe9.txt", true, true},
      {"dir\\x1b[31m/f", "dir\x1b[31m/f", true, true},
      {"dir\\x1b[31m", "dir\x1b[31m/f", false, true},
      {"a\\xc3\\xa9", "a\xc3\xa9", true, true},
      {"x\\x41", "xA", false, false},         // printable bytes are never escaped
      {"x\\x41", "x/x41", true, true},
      {"data\\x7f", "data/x7f", true, true},  // read both ways
      {"data\\x7f", "data\x7f", true, true},
      {"short\\xe", "short\xe", false, false},
  };
  for (const LiteralCase& c : cases) {
    SCOPED_TRACE(printable(c.pattern) + " vs " + printable(c.relative));
    const NamePattern pattern(c.pattern);
    EXPECT_EQ(pattern.is(c.relative), c.is);
    EXPECT_EQ(pattern.names(c.relative), c.names);
  }
}

// What a listing prints is a pattern that selects the entry again, for every
// name made of the bytes that matter.
TEST(NameSafetyTest, EachPrintedNameSelectsItsEntry) {
  const std::string names[] = {
      "plain.txt", "caf\xc3\xa9.txt", "caf\xe9.txt", "\x1b]0;t\x07", "c1 \xc2\x9b", "rlo \xe2\x80\xae gpj.exe",
      "a/\xff\xfe/b", "del\x7f", "cut \xe2\x82",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(printable(name));
    EXPECT_TRUE(NamePattern(printable(name)).is(name));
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
