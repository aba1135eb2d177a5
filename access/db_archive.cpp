// Opening an archive and stepping its listing. The file is opened once to
// read the table and closed again; extraction opens it anew (checked_file).
#include "access/db_archive.h"

#include <utility>

#include "access/archive_table.h"
#include "archive/format_error.h"

namespace quarvel {

DbArchive::DbArchive(std::shared_ptr<const OpenedTable> opened) noexcept
    : opened_(std::move(opened)), cursor_(opened_->table.begin()) {}

bool DbArchive::next_entry() {
  if (cursor_ == table().end()) {
    cursor_ = table().begin();
    position_ = 0;
    return false;
  }
  current_ = Current{position_++, cursor_++};
  return true;
}

const DbArchive::Current& DbArchive::current() const {
  if (!current_) throw FormatError(Fault::no_such_file);
  return *current_;
}

const TableEntry& DbArchive::current_entry() const { return current().at->second; }

std::string_view DbArchive::current_name() const { return current().at->first; }

std::string_view DbArchive::current_listed_name() const { return opened_->listed.at(table(), current().position); }

void DbArchive::reopen(platform::ArchiveFile& file) const {
  if (file.open(archive_path()) && file.stamp() == archive_stamp()) return;
  file.close();
  throw FormatError(Fault::cannot_open_file);
}

const platform::ArchiveFile& DbArchive::checked_file(platform::ArchiveFile& fresh) {
  if (!platform::archive_may_stay_open()) {
    reopen(fresh);
    return fresh;
  }
  // One stat per entry instead of an open, a stat and a close; when the
  // path no longer names the held file unchanged, it is reopened as ever.
  if (!held_.still_at(archive_path())) reopen(held_);
  return held_;
}

std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept {
  try {
    const std::string named(path);
    platform::ArchiveFile file;
    if (!file.open(named)) return nullptr;
    std::shared_ptr<const OpenedTable> opened = shared_archive_table(named, file);
    if (!opened) return nullptr;
    return std::make_unique<DbArchive>(std::move(opened));
  } catch (...) {
    return nullptr;  // exhausted memory
  }
}

}  // namespace quarvel
