// The mapping from stored names to safe relative names: one table of hostile
// names with the exact form each must take under each system's rules, and the
// promises of the mapping checked over that table and over many random names
// of the bytes that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "names/safe_name.h"
#include "tests/names/name_contract.h"

namespace quarvel::test {
namespace {

using namespace std::string_literals;

struct NameCase {
  std::string stored;
  std::string on_linux;    // with '/' as separator
  std::string on_windows;  // likewise
};

const std::vector<NameCase>& name_cases() {
  static const std::vector<NameCase> cases = {
      // Ordinary names, either separator, folder markers.
      {"readme.txt", "readme.txt", "readme.txt"},
      {"textures\\stone.dds", "textures/stone.dds", "textures/stone.dds"},
      {"sounds/ui\\click.wav", "sounds/ui/click.wav", "sounds/ui/click.wav"},
      {"textures\\", "textures", "textures"},
      {"a\\\\b//c", "a/b/c", "a/b/c"},
      {".\\a\\.\\b", "a/b", "a/b"},
      {"..a\\b..c", "..a/b..c", "..a/b..c"},
      {"caf\xc3\xa9 \x7f\xff.txt", "caf\xc3\xa9 \x7f\xff.txt", "caf\xc3\xa9 \x7f\xff.txt"},
      // Climbing out.
      {"..\\f", "f", "f"},
      {"..\\..\\..\\..\\..\\..\\f", "f", "f"},
      {"../../../../etc/passwd", "etc/passwd", "etc/passwd"},
      {"x\\..\\..\\..\\tmp\\f.txt", "tmp/f.txt", "tmp/f.txt"},
      {"x\\..\\..\\..\\..\\tmp\\somewhere\\f.txt", "tmp/somewhere/f.txt", "tmp/somewhere/f.txt"},
      {"a\\.\\..\\..\\f.txt", "f.txt", "f.txt"},
      {"a/b\\..\\../..\\c", "c", "c"},
      {"a\\b\\..\\c", "a/c", "a/c"},
      {"a\\b\\c\\..\\..\\d", "a/d", "a/d"},
      {"a\\..", "_", "_"},
      // Absolute, UNC, namespace prefixes and drives, also where ".." empties the result.
      {"\\abs\\f", "abs/f", "abs/f"},
      {"/etc/passwd", "etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\f", "server/share/f", "server/share/f"},
      {"//server/share/f", "server/share/f", "server/share/f"},
      {"\\\\.\\f", "f", "f"},
      {"\\\\.\\C:\\f", "f", "f"},
      {"\\\\?\\C:\\x", "x", "x"},
      {"\\\\?\\UNC\\server\\share\\x", "UNC/server/share/x", "UNC/server/share/x"},
      {"\\??\\c:\\x", "x", "x"},
      {"?\\x", "x", "x"},
      {"C:\\f", "f", "f"},
      {"c:/f", "f", "f"},
      {"D:x", "x", "x"},
      {"C:D:\\x", "x", "x"},
      {"C:\\..\\..\\x", "x", "x"},
      {"\\\\?\\", "_", "_"},
      {"C:", "_", "_"},
      {"x\\..\\c:y", "y", "y"},
      {"x\\..\\?\\y", "y", "y"},
      {"x\\..\\\\\\.\\y", "y", "y"},
      // Streams, and ':' anywhere else.
      {"a:stream", "stream", "stream"},  // one letter before ':' reads as a drive
      {"file.txt:stream", "file.txt:stream", "file.txt_stream"},
      {"file.txt::$DATA", "file.txt::$DATA", "file.txt__$DATA"},
      {"dir\\c:\\x", "dir/c:/x", "dir/c_/x"},
      {"ab:c\\d", "ab:c/d", "ab_c/d"},
      // Devices, any case, with or without extensions: Windows only.
      {"CON", "CON", "CO_"},
      {"con", "con", "co_"},
      {"nul.txt", "nul.txt", "nu_.txt"},
      {"nul.tar.gz", "nul.tar.gz", "nu_.tar.gz"},
      {"aux\\f", "aux/f", "au_/f"},
      {"aux.lua", "aux.lua", "au_.lua"},
      {"sounds\\Prn.wav", "sounds/Prn.wav", "sounds/Pr_.wav"},
      {"COM1.txt", "COM1.txt", "COM_.txt"},
      {"x\\com9", "x/com9", "x/com_"},
      {"com0", "com0", "com_"},
      {"LPT0.txt", "LPT0.txt", "LPT_.txt"},
      {"lpt1", "lpt1", "lpt_"},
      {"LpT5.dat", "LpT5.dat", "LpT_.dat"},
      {"com\xb9", "com\xb9", "com_"},
      {"LPT\xb2.log", "LPT\xb2.log", "LPT_.log"},
      {"com\xb3", "com\xb3", "com_"},
      {"conin$", "conin$", "conin_"},
      {"CONOUT$.x", "CONOUT$.x", "CONOUT_.x"},
      {"con .txt", "con .txt", "co_ .txt"},  // Windows drops the spaces before the extension
      {"nul  \\f", "nul  /f", "nul__/f"},    // trailing spaces are mapped first: no device left
      {"con.", "con.", "con_"},
      {"com10", "com10", "com10"},
      {"console.txt", "console.txt", "console.txt"},
      {"xcon", "xcon", "xcon"},
      {"conin", "conin", "conin"},
      {"lpt", "lpt", "lpt"},
      {"lpt\xb4", "lpt\xb4", "lpt\xb4"},
      // Trailing dots and spaces: Windows only.
      {"dir.\\f", "dir./f", "dir_/f"},
      {"f ", "f ", "f_"},
      {"a.", "a.", "a_"},
      {"version 1.", "version 1.", "version 1_"},
      {"...", "...", "___"},
      {"...\\x", ".../x", "___/x"},
      {".. \\x", ".. /x", "___/x"},
      {"x\\. .\\y", "x/. ./y", "x/___/y"},
      {"a. . ", "a. . ", "a____"},
      // Bytes no Windows name holds; NUL, which no name holds anywhere.
      {"a\x01" "b\x1f" "c", "a\x01" "b\x1f" "c", "a_b_c"},
      {"a\0b"s, "a_b", "a_b"},
      {"x\0\\..\\..\\evil.txt"s, "evil.txt", "evil.txt"},
      {"q<u>o\"t|e?s*", "q<u>o\"t|e?s*", "q_u_o_t_e_s_"},
      {"x?y", "x?y", "x_y"},
      {"\t\n\r", "\t\n\r", "___"},
      // Nothing left.
      {"", "_", "_"},
      {"\\", "_", "_"},
      {".", "_", "_"},
      {"./", "_", "_"},
      {"..\\", "_", "_"},
      // Pairs that collide once mapped: each is still a name of its own to the caller.
      {"a\\..\\f", "f", "f"},
      {"f", "f", "f"},
      {"a/b.txt", "a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt", "a/b.txt"},
      {"x.", "x.", "x_"},
      {"x_", "x_", "x_"},
  };
  return cases;
}

std::string with_separator(std::string name, char separator) {
  std::replace(name.begin(), name.end(), '/', separator);
  return name;
}

struct System {
  const char* name;
  NameRules rules;
  const std::string NameCase::*expected;
};

constexpr System SYSTEMS[] = {
    {"Linux", NameRules::LINUX, &NameCase::on_linux},
    {"Windows", NameRules::WINDOWS, &NameCase::on_windows},
};

TEST(SafeNameTest, EachHostileNameTakesItsSafeFormOnEachSystem) {
  for (const System& system : SYSTEMS) {
    for (const NameCase& c : name_cases()) {
      for (const char separator : {'/', '\\'}) {
        SCOPED_TRACE(::testing::PrintToString(c.stored) + " on " + system.name + " with " + separator);
        EXPECT_EQ(safe_relative_name(c.stored, separator, system.rules),
                  with_separator(c.*system.expected, separator));
      }
    }
  }
}

TEST(SafeNameTest, EachBuildMapsByItsOwnSystemsRules) {
#if defined(_WIN32)
  EXPECT_EQ(THIS_SYSTEM, NameRules::WINDOWS);
#else
  EXPECT_EQ(THIS_SYSTEM, NameRules::LINUX);
#endif
  EXPECT_EQ(safe_relative_name("aux.lua", '/'), safe_relative_name("aux.lua", '/', THIS_SYSTEM));
}

void expect_safe(std::string_view stored) {
  for (const System& system : SYSTEMS) {
    for (const char separator : {'/', '\\'}) {
      EXPECT_EQ(broken_promise(stored, separator, system.rules), "")
          << ::testing::PrintToString(std::string(stored)) << " on " << system.name << " with " << separator;
    }
  }
}

TEST(SafeNameTest, TableNamesKeepEveryPromise) {
  for (const NameCase& c : name_cases()) expect_safe(c.stored);
}

// Random names built from the bytes and pieces the rules are about, up to the
// longest name a table can store (244 bytes).
TEST(SafeNameTest, RandomNamesKeepEveryPromise) {
  static const std::vector<std::string> pieces = {
      "\\", "/", ".", "..", ":", " ", "?", "*", "C:", "c", "con", "NUL", "com", "LPT", "0", "1", "\xb9", "\xb2",
      "$", "conout$", "a", "x.txt", "\x01", "\x1f", "\0"s, "<", "|", "\"", "\xff", "_", "\\\\?\\", "\\\\.\\"};
  std::mt19937 random(20240611);  // fixed: a failure can be run again
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 30);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int n = count(random); n > 0; --n) name += pieces[piece(random)];
    if (name.size() > 244) name.resize(244);
    expect_safe(name);
    if (::testing::Test::HasFailure()) break;  // one name's report is enough
  }
}

}  // namespace
}  // namespace quarvel::test
