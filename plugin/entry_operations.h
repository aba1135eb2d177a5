// What ProcessFile does to the entry the listing returned last: extract it to
// a file or test it, through the entry reader. The caller holds the archive
// file, reopened and checked (DbArchive::checked_file), until it has reported
// to the host.
#pragma once
#include <string>

#include "archive/file_table.h"
#include "platform/new_file.h"

namespace quarvel::plugin {

// Writes the entry's real_size bytes as the file at destination, complete or
// not at all: a failed write leaves what was there and nothing new. The
// reader's FormatErrors (an archive that changed while it was read among
// them) leave nothing either: they come before anything is created for an
// entry small enough to be decoded whole, and otherwise remove what was made.
platform::WriteStatus extract_entry(const platform::ArchiveFile& archive, const TableEntry& entry,
                                    const std::string& destination);

// Reads the entry as extraction would (its region, a compressed stream decoded
// and checked) and writes nothing; the same FormatErrors.
void test_entry(const platform::ArchiveFile& archive, const TableEntry& entry);

}  // namespace quarvel::plugin
