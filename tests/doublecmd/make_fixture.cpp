// Writes the archives that the file-manager test copies out besides the
// sample. "generated": folders nested three deep, compressed and stored
// entries, empty entries, folder entries (names ending in a backslash, one of
// them with nothing below it) and upper-case letters in names. "hostile":
// ordinary entries mixed with names that climb out of the target, name an
// absolute path, a drive, a stream or a Windows device. "damaged": good
// entries and one compressed entry that does not decode to its size, for the
// file manager's archive test. Test code only.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace fx = quarvel::fixture;

namespace {

fx::Entry stored(std::string name, std::string_view text) { return {std::move(name), fx::bytes_of(text), false, {}}; }

std::vector<fx::Entry> generated() {
  return {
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
}

// The test copies into a folder four levels below its scratch folder, so five
// ".." from inside a folder of the archive reach the scratch folder itself.
// `scratch` (with '/' separators) gives an absolute name that lands there too.
// No two names land on one path once made safe: the file manager would ask.
std::vector<fx::Entry> hostile(std::string scratch) {
  for (char& c : scratch) {
    if (c == '/') c = '\\';
  }
  return {
      stored("readme.txt", "An ordinary entry beside hostile names.\n"),
      {"data\\level1.bin", fx::asset_data(6000, 31), true, std::nullopt},
      {"data\\nested\\level2.bin", fx::asset_data(3000, 32), false, std::nullopt},
      stored("x\\..\\..\\..\\..\\..\\escaped-up5.txt", "up five"),
      stored("a\\.\\..\\..\\escaped-dot.txt", "dot then up"),
      stored("..\\escaped-parent.txt", "parent"),
      stored(scratch + "\\escaped-absolute.txt", "absolute"),
      stored("\\\\server\\share\\unc.txt", "unc"),
      stored("\\\\?\\c:\\long-prefix.txt", "long prefix"),
      stored("c:\\drive.txt", "drive"),
      stored("d:relative.txt", "drive relative"),
      stored("stream.txt:ads", "stream"),
      stored("nul.txt", "device nul"),
      stored("con", "device con"),
      stored("data\\com1.log", "device com1"),
      stored("trailing dots...", "dots"),
      stored("trailing space ", "space"),
      stored("dir.\\inside.txt", "dotted folder"),
      stored("ctl\x01" "char.txt", "control"),
  };
}

// "data\\broken.bin" claims one byte more than its LZO1X stream decodes to.
// The data chunk stays as written; the table after it is written anew.
fx::Bytes damaged(quarvel::ScrambleVariant variant) {
  const std::vector<fx::Entry> entries = {
      stored("readme.txt", "Good entries around one that does not decode to its size.\n"),
      {"data\\good.bin", fx::asset_data(5000, 41), true, std::nullopt},
      {"data\\broken.bin", fx::asset_data(5000, 42), true, std::nullopt},
      {"data\\after.bin", fx::asset_data(3000, 43), true, std::nullopt},
  };
  fx::BuiltArchive built = fx::build_archive(entries, {variant});
  built.records[2].real_size += 1;
  const fx::Record& last = built.records.back();
  fx::ChunkWriter writer;
  writer.raw(std::span(built.bytes).first(last.offset + last.compressed_size));
  writer.chunk(1, fx::table_payload(fx::encode_records(built.records), variant));
  return writer.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view kind = argc >= 3 ? argv[1] : "";
  if (!(((kind == "generated" || kind == "damaged") && argc == 3) || (kind == "hostile" && argc == 4))) {
    std::fprintf(stderr, "usage: make_doublecmd_fixture generated|damaged OUTPUT\n"
                         "       make_doublecmd_fixture hostile SCRATCH OUTPUT\n");
    return 2;
  }
  try {
    constexpr quarvel::ScrambleVariant VARIANT = quarvel::ScrambleVariant::ScrambledB;
    if (kind == "damaged") {
      fx::write_file(argv[argc - 1], damaged(VARIANT));
      return 0;
    }
    const std::vector<fx::Entry> entries = kind == "generated" ? generated() : hostile(argv[2]);
    fx::write_file(argv[argc - 1], fx::build_archive(entries, {VARIANT}).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_doublecmd_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
