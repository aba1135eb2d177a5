// One opened archive as the plug-in holds it: its table, read once when it is
// opened and shared with the other handles on the same version of the file
// (access/table_cache.h), plus the listing, which it steps itself, and the
// entry the listing returned last. Where the system lets it, it holds the
// archive file between entries, checked before each one.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/table_cache.h"
#include "archive/file_table.h"
#include "platform/archive_file.h"

namespace quarvel {

class DbArchive {
 public:
  // Over a table read before, maybe shared with other archives.
  explicit DbArchive(std::shared_ptr<const OpenedTable> opened) noexcept;
  DbArchive(const DbArchive&) = delete;
  DbArchive& operator=(const DbArchive&) = delete;

  const std::string& archive_path() const noexcept { return opened_->path; }
  // The archive file as it was when its table was read.
  const platform::FileStamp& archive_stamp() const noexcept { return opened_->stamp; }
  const FileTable& table() const noexcept { return opened_->table; }

  // One step of the listing in key order: the next entry becomes the current
  // one. After the last entry answers false and starts the listing over; the
  // last entry stays the current one.
  bool next_entry();
  bool listing_at_end() const noexcept { return cursor_ == table().end(); }

  // The entry the listing returned last, its stored name and that name as
  // this build's host is shown it (made once per table for every handle on
  // it). FormatError(no_such_file) before the listing has returned any entry.
  const TableEntry& current_entry() const;
  std::string_view current_name() const;
  std::string_view current_listed_name() const;

  // The archive file to read an entry from, opened anew and checked to be the
  // very version the table was read from (same file, size, times of last
  // write and change): the one this archive holds from its first entry to its
  // end where the system allows (platform::archive_may_stay_open), looked at
  // by path each time; else `fresh`. FormatError(cannot_open_file), with the
  // file closed, when it cannot be opened or is another version, so that no
  // entry is read from bytes the listing did not come from.
  const platform::ArchiveFile& checked_file(platform::ArchiveFile& fresh);

 private:
  struct Current {
    std::size_t position;  // in key order
    FileTable::const_iterator at;
  };
  const Current& current() const;
  void reopen(platform::ArchiveFile& file) const;

  std::shared_ptr<const OpenedTable> opened_;
  FileTable::const_iterator cursor_;  // the entry the listing returns next
  std::size_t position_ = 0;           // of the entry the listing returns next, in key order
  std::optional<Current> current_;     // none before the first step
  platform::ArchiveFile held_;         // open only on the version the table was read from
};

// Opens the archive at path and reads its table (shared_archive_table): null
// when it cannot be opened as a regular file or no variant reads it. Throws
// nothing.
std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept;

}  // namespace quarvel
