// Writes samples/sample.db, the small archive the quick start lists and
// extracts: stored and LZO1X-compressed entries in folders, a folder entry,
// names in mixed case. Lives beside the fixture writer it uses.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace fx = quarvel::fixture;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  const std::string readme =
      "Quarvel sample archive.\n"
      "Made by make_sample for the quick start: list it, extract it, compare.\n";
  const std::vector<fx::Entry> entries = {
      {"readme.txt", fx::bytes_of(readme), false, std::nullopt},
      {"textures\\", {}, false, std::nullopt},
      {"textures\\Stone.dds", fx::asset_data(3000, 7), true, std::nullopt},
      {"textures\\terrain\\grass_04.dds", fx::asset_data(1200, 11), true, std::nullopt},
      {"sounds\\ui\\click.wav", fx::asset_data(600, 3), false, std::nullopt},
      {"scripts\\boot.lua", fx::bytes_of("print(\"hello from quarvel\")\n"), false, std::nullopt},
  };
  try {
    const fx::BuiltArchive archive = fx::build_archive(entries, {quarvel::ScrambleVariant::ScrambledA});
    fx::write_file(argv[1], archive.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
