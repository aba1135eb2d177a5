// One opened archive: its path and complete file table, read once at
// construction, plus the listing, which it steps itself, and the entry the
// listing returned last. Entries refer to the archive's path, so an archive is
// built on the heap and never copied or moved.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "archive/entry_view.h"
#include "archive/file_table.h"
#include "archive/table_unscrambler.h"
#include "platform/archive_file.h"

namespace quarvel {

class DbArchive {
 public:
  // Reads the table as the given variant; FormatError when that fails.
  DbArchive(std::string_view path, ScrambleVariant variant);
  DbArchive(const DbArchive&) = delete;
  DbArchive& operator=(const DbArchive&) = delete;

  const std::string& archive_path() const noexcept { return archive_path_; }
  // The archive file as it was when its table was read.
  const platform::FileStamp& archive_stamp() const noexcept { return archive_stamp_; }
  const FileTable& table() const noexcept { return table_; }

  // One step of the listing in key order: the next entry becomes the current
  // one. After the last entry answers false and starts the listing over.
  bool next_entry();
  bool listing_at_end() const noexcept { return cursor_ == table_.end(); }
  const std::string& current_name() const noexcept { return current_name_; }
  const TableEntry& current_entry() const noexcept { return current_entry_; }

  // The entry stored under lower_name(name); FormatError(no_such_file) if none.
  const TableEntry& entry_named(std::string_view name) const;
  // That entry, presented as real-size bytes, from the archive reopened.
  EntryView open_entry(std::string_view name) const;
  // Opens the archive file anew into `file`: FormatError(cannot_open_file)
  // when it cannot be opened or is no longer the file the table was read
  // from (replaced, rewritten, grown or cut), so that no entry is read from
  // bytes the listing did not come from.
  void reopen(platform::ArchiveFile& file) const;

 private:
  const std::string archive_path_;
  platform::FileStamp archive_stamp_;  // filled while the table is read
  const FileTable table_;
  FileTable::const_iterator cursor_;  // the entry the listing returns next
  // Names no entry a table normally holds: an extraction before the first
  // listing step finds nothing.
  std::string current_name_ = "nothing";
  TableEntry current_entry_;
};

// Tries ScrambledA, Plain, ScrambledB in that order and returns the first
// archive that can be built, or null. Throws nothing.
std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept;

}  // namespace quarvel
