// One opened archive: its path and complete file table, read once when it is
// opened and shared with the other handles on the same version of the
// file (archive/table_cache.h), plus the listing, which it steps itself, and
// the entry the listing returned last. Where the system lets it, it holds the
// archive file between entries, checked before each one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/entry_view.h"
#include "archive/file_table.h"
#include "archive/table_cache.h"
#include "archive/table_unscrambler.h"
#include "platform/archive_file.h"

namespace quarvel {

class DbArchive {
 public:
  // Reads the table as the given variant, for this archive alone; FormatError
  // when that fails.
  DbArchive(std::string_view path, ScrambleVariant variant);
  // Over a table read before, maybe shared with other archives.
  explicit DbArchive(std::shared_ptr<const OpenedTable> opened) noexcept;
  DbArchive(const DbArchive&) = delete;
  DbArchive& operator=(const DbArchive&) = delete;

  const std::string& archive_path() const noexcept { return opened_->path; }
  // The archive file as it was when its table was read.
  const platform::FileStamp& archive_stamp() const noexcept { return opened_->stamp; }
  const FileTable& table() const noexcept { return opened_->table; }

  // One step of the listing in key order: the next entry becomes the current
  // one. After the last entry answers false and starts the listing over.
  bool next_entry();
  bool listing_at_end() const noexcept { return cursor_ == table().end(); }
  // Views into the table, valid as long as this archive.
  std::string_view current_name() const noexcept { return current_name_; }
  const TableEntry& current_entry() const noexcept { return current_entry_; }
  // current_name() as this build's host is shown it (host_convention::
  // listed_form), made once per table for every handle on it (ListedNames).
  std::string_view current_listed_name() const;
  // The entry an extraction takes: the current one; before the first step,
  // the one current_name() names, which normally none does (FormatError).
  const TableEntry& entry_to_process() const;

  // The entry stored under lower_name(name); FormatError(no_such_file) if none.
  const TableEntry& entry_named(std::string_view name) const;
  // That entry, presented as real-size bytes, from the archive reopened.
  EntryView open_entry(std::string_view name) const;
  // Opens the archive file anew into `file`: FormatError(cannot_open_file),
  // with `file` closed, when it cannot be opened or is no longer the file the
  // table was read from (replaced, rewritten, grown or cut), so that no entry
  // is read from bytes the listing did not come from.
  void reopen(platform::ArchiveFile& file) const;
  // The archive file to read an entry from, checked as reopen checks it: the
  // one this archive holds from its first entry to its end where the system
  // allows (platform::archive_may_stay_open), looked up by path each time;
  // else `fresh`, reopened.
  const platform::ArchiveFile& checked_file(platform::ArchiveFile& fresh);

 private:
  std::shared_ptr<const OpenedTable> opened_;
  FileTable::const_iterator cursor_;  // the entry the listing returns next
  // Names no entry a table normally holds: an extraction before the first
  // listing step finds nothing.
  std::string_view current_name_ = "nothing";
  TableEntry current_entry_;  // a zero entry before the first step
  std::size_t position_ = 0;   // of the entry the listing returns next, in key order
  std::size_t current_ = SIZE_MAX;  // of the current entry; SIZE_MAX before the first step
  platform::ArchiveFile held_;  // open only on the version the table was read from
};

// Tries ScrambledA, Plain, ScrambledB in that order and returns the first
// archive that can be built, or null. Throws nothing.
std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept;

}  // namespace quarvel
