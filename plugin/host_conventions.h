// Fills the header record the listing hands the host; the values that differ
// between the Windows hosts and the Linux host are archive/host_convention.h's.
#pragma once
#include <string_view>

#include "plugin/host_records.h"

namespace quarvel::host {

// Writes FileName, FileTime and FileAttr for a table name (backslash-separated,
// a trailing backslash marking a folder), at most MAX_NAME_LENGTH bytes as
// the table holds them. FileName gets the name's safe relative form.
// Throws std::bad_alloc.
void describe_entry(std::string_view name, tHeaderData& header);

}  // namespace quarvel::host
