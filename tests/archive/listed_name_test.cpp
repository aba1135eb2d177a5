// The mapping from stored names to safe relative names: one table of hostile
// names with the exact form each must take, and the promises of the mapping
// checked over that table and over many random names of the bytes that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "archive/listed_name.h"

namespace quarvel::test {
namespace {

using namespace std::string_literals;

struct NameCase {
  std::string stored;
  std::string mapped;  // with '/' as separator
};

const std::vector<NameCase>& name_cases() {
  static const std::vector<NameCase> cases = {
      // Ordinary names, either separator, folder markers.
      {"readme.txt", "readme.txt"},
      {"textures\\stone.dds", "textures/stone.dds"},
      {"sounds/ui\\click.wav", "sounds/ui/click.wav"},
      {"textures\\", "textures"},
      {"a\\\\b//c", "a/b/c"},
      {".\\a\\.\\b", "a/b"},
      {"..a\\b..c", "..a/b..c"},
      {"caf\xc3\xa9 \x7f\xff.txt", "caf\xc3\xa9 \x7f\xff.txt"},
      // Climbing out.
      {"..\\f", "f"},
      {"..\\..\\..\\..\\..\\..\\f", "f"},
      {"../../../../etc/passwd", "etc/passwd"},
      {"x\\..\\..\\..\\tmp\\f.txt", "tmp/f.txt"},
      {"x\\..\\..\\..\\..\\tmp\\somewhere\\f.txt", "tmp/somewhere/f.txt"},
      {"a\\.\\..\\..\\f.txt", "f.txt"},
      {"a/b\\..\\../..\\c", "c"},
      {"a\\b\\..\\c", "a/c"},
      {"a\\b\\c\\..\\..\\d", "a/d"},
      {"a\\..", "_"},
      // Absolute, UNC, namespace prefixes and drives.
      {"\\abs\\f", "abs/f"},
      {"/etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\f", "server/share/f"},
      {"//server/share/f", "server/share/f"},
      {"\\\\.\\f", "f"},
      {"\\\\.\\C:\\f", "f"},
      {"\\\\?\\C:\\x", "x"},
      {"\\\\?\\UNC\\server\\share\\x", "UNC/server/share/x"},
      {"\\??\\c:\\x", "x"},
      {"?\\x", "x"},
      {"C:\\f", "f"},
      {"c:/f", "f"},
      {"D:x", "x"},
      {"C:D:\\x", "x"},
      {"C:\\..\\..\\x", "x"},
      {"\\\\?\\", "_"},
      {"C:", "_"},
      // Streams, and ':' anywhere else.
      {"a:stream", "stream"},  // one letter before ':' reads as a drive
      {"file.txt:stream", "file.txt_stream"},
      {"file.txt::$DATA", "file.txt__$DATA"},
      {"dir\\c:\\x", "dir/c_/x"},
      {"ab:c\\d", "ab_c/d"},
      // Devices, any case, with or without extensions.
      {"CON", "CO_"},
      {"con", "co_"},
      {"nul.txt", "nu_.txt"},
      {"nul.tar.gz", "nu_.tar.gz"},
      {"aux\\f", "au_/f"},
      {"sounds\\Prn.wav", "sounds/Pr_.wav"},
      {"COM1.txt", "COM_.txt"},
      {"x\\com9", "x/com_"},
      {"lpt1", "lpt_"},
      {"LpT5.dat", "LpT_.dat"},
      {"com\xb9", "com_"},
      {"LPT\xb2.log", "LPT_.log"},
      {"com\xb3", "com_"},
      {"conin$", "conin_"},
      {"CONOUT$.x", "CONOUT_.x"},
      {"con .txt", "co_ .txt"},    // Windows drops the spaces before the extension
      {"nul  \\f", "nul__/f"},     // trailing spaces are mapped first: no device left
      {"con.", "con_"},
      {"com0", "com0"},
      {"com10", "com10"},
      {"console.txt", "console.txt"},
      {"xcon", "xcon"},
      {"conin", "conin"},
      {"lpt", "lpt"},
      {"lpt\xb4", "lpt\xb4"},
      // Trailing dots and spaces.
      {"dir.\\f", "dir_/f"},
      {"f ", "f_"},
      {"a.", "a_"},
      {"...", "___"},
      {"...\\x", "___/x"},
      {".. \\x", "___/x"},
      {"x\\. .\\y", "x/___/y"},
      {"a. . ", "a____"},
      // Bytes no Windows name holds.
      {"a\x01" "b\x1f" "c", "a_b_c"},
      {"a\0b"s, "a_b"},
      {"x\0\\..\\..\\evil.txt"s, "evil.txt"},
      {"q<u>o\"t|e?s*", "q_u_o_t_e_s_"},
      {"\t\n\r", "___"},
      // Nothing left.
      {"", "_"},
      {"\\", "_"},
      {".", "_"},
      {"./", "_"},
      {"..\\", "_"},
      // Pairs that collide once mapped: each is still a name of its own to the caller.
      {"a\\..\\f", "f"},
      {"f", "f"},
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"x.", "x_"},
      {"x_", "x_"},
  };
  return cases;
}

std::string with_separator(std::string name, char separator) {
  std::replace(name.begin(), name.end(), '/', separator);
  return name;
}

TEST(ListedNameTest, EachHostileNameTakesItsSafeForm) {
  for (const NameCase& c : name_cases()) {
    for (const char separator : {'/', '\\'}) {
      SCOPED_TRACE(::testing::PrintToString(c.stored) + " with " + separator);
      EXPECT_EQ(safe_relative_name(c.stored, separator), with_separator(c.mapped, separator));
    }
  }
}

// Windows reads these as devices, whatever the folder and extension; written
// apart from the library so that a shared mistake shows.
bool is_device(std::string_view component) {
  std::string word(component.substr(0, component.find('.')));
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (word == device) return true;
  }
  if (word.size() != 4 || (word.compare(0, 3, "com") != 0 && word.compare(0, 3, "lpt") != 0)) return false;
  return std::string_view("123456789\xb9\xb2\xb3").find(word[3]) != std::string_view::npos;
}

// Every promise the mapping makes about its result for one stored name.
void expect_safe(std::string_view stored, char separator) {
  const std::string mapped = safe_relative_name(stored, separator);
  SCOPED_TRACE(::testing::PrintToString(std::string(stored)) + " -> " + ::testing::PrintToString(mapped));
  EXPECT_EQ(safe_relative_name(mapped, separator), mapped) << "mapping twice changes the name";
  EXPECT_LE(mapped.size(), std::max<std::size_t>(stored.size(), 1));
  const char other = separator == '/' ? '\\' : '/';
  EXPECT_EQ(mapped.find(other), std::string::npos);
  EXPECT_EQ(mapped.find(':'), std::string::npos);
  EXPECT_NE(mapped.front(), separator);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(mapped.find(separator, start), mapped.size());
    const std::string_view component = std::string_view(mapped).substr(start, end - start);
    EXPECT_FALSE(component.empty());
    EXPECT_NE(component, ".");
    EXPECT_NE(component, "..");
    if (!component.empty()) {
      EXPECT_NE(component.back(), '.');
      EXPECT_NE(component.back(), ' ');
    }
    EXPECT_FALSE(is_device(component)) << component;
    for (const char c : component) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
          << "byte " << static_cast<int>(byte);
    }
    if (end == mapped.size()) break;
    start = end + 1;
  }
  // Only the separator differs between builds.
  std::string in_other = mapped;
  std::replace(in_other.begin(), in_other.end(), separator, other);
  EXPECT_EQ(safe_relative_name(stored, other), in_other);
}

TEST(ListedNameTest, TableNamesKeepEveryPromise) {
  for (const NameCase& c : name_cases()) {
    expect_safe(c.stored, '/');
    expect_safe(c.stored, '\\');
  }
}

// Random names built from the bytes and pieces the rules are about, up to the
// longest name a table can store (244 bytes).
TEST(ListedNameTest, RandomNamesKeepEveryPromise) {
  static const std::vector<std::string> pieces = {
      "\\", "/", ".", "..", ":", " ", "?", "*", "C:", "c", "con", "NUL", "com", "LPT", "1", "\xb9", "\xb2",
      "$", "conout$", "a", "x.txt", "\x01", "\x1f", "\0"s, "<", "|", "\"", "\xff", "_", "\\\\?\\", "\\\\.\\"};
  std::mt19937 random(20240611);  // fixed: a failure can be run again
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 30);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int n = count(random); n > 0; --n) name += pieces[piece(random)];
    if (name.size() > 244) name.resize(244);
    expect_safe(name, round % 2 == 0 ? '/' : '\\');
    if (::testing::Test::HasFailure()) break;  // one name's report is enough
  }
}

}  // namespace
}  // namespace quarvel::test
