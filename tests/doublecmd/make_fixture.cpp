// Writes the archive that the file-manager test copies out besides the
// sample: folders nested three deep, compressed and stored entries, empty
// entries, folder entries (names ending in a backslash, one of them with
// nothing below it) and upper-case letters in names. Test code only.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace fx = quarvel::fixture;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_doublecmd_fixture OUTPUT\n");
    return 2;
  }
  const std::vector<fx::Entry> entries = {
      {"Readme.TXT", fx::bytes_of("Entries of every kind, for the file-manager test.\n"), false, std::nullopt},
      {"empty.dat", {}, false, std::nullopt},
      {"art\\", {}, false, std::nullopt},
      {"art\\UI\\Icons\\close.png", fx::asset_data(4000, 21), true, std::nullopt},
      {"art\\ui\\icons\\open.png", fx::asset_data(2500, 22), true, std::nullopt},
      {"art\\models\\tree\\oak.mdl", fx::asset_data(70000, 23), false, std::nullopt},
      {"maps\\unused\\", {}, false, std::nullopt},
      {"maps\\start.map", fx::asset_data(9000, 24), true, std::nullopt},
      {"sounds\\ambient\\wind.ogg", fx::asset_data(300000, 25), true, std::nullopt},
      {"sounds\\ambient\\silence.raw", {}, false, std::nullopt},
      {"scripts\\lib\\util.lua", fx::bytes_of("return { version = 3 }\n"), false, std::nullopt},
  };
  try {
    const fx::BuiltArchive archive = fx::build_archive(entries, {quarvel::ScrambleVariant::ScrambledB});
    fx::write_file(argv[1], archive.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_doublecmd_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
