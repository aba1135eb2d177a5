// One opened archive: its path and complete file table, read once at
// construction, plus the listing cursor and the entry the listing returned last.
// Entries refer to archive_path, so an archive is built on the heap and never
// copied or moved.
#pragma once
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "archive/entry_view.h"
#include "archive/file_table.h"
#include "archive/table_unscrambler.h"

namespace quarvel {

class DbArchive {
 public:
  // Reads the table as the given variant; FormatError when that fails.
  DbArchive(std::string_view path, ScrambleVariant variant);
  DbArchive(const DbArchive&) = delete;
  DbArchive& operator=(const DbArchive&) = delete;

  // The entry stored under lower_name(name); FormatError(no_such_file) if none.
  const TableEntry& entry_named(std::string_view name) const;
  // That entry, presented as real-size bytes.
  EntryView open_entry(std::string_view name) const;

  FileTable table;
  FileTable::const_iterator cursor;  // the entry the listing returns next
  std::string current_name = "nothing";
  TableEntry current_entry;
  const std::string archive_path;
};

// Walks the chunks of an open archive up to the first table chunk and fills the
// table from it; at most 100 other chunks may come first.
class ChunkWalker {
 public:
  ChunkWalker(std::istream& in, ScrambleVariant variant) noexcept : in_(in), variant_(variant) {}
  void run(FileTable& table, const std::string& archive_path);

 private:
  void read_table_chunk(std::uint32_t chunk_size, FileTable& table, const std::string& archive_path);

  std::istream& in_;
  ScrambleVariant variant_;
};

// Tries ScrambledA, Plain, ScrambledB in that order and returns the first
// archive that can be built, or null. Throws nothing.
std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept;

}  // namespace quarvel
