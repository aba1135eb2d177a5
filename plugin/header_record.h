// The header record the listing hands the host, filled; the values that differ
// between the Windows hosts and the Linux host are names/host_convention.h's.
#pragma once
#include <string_view>

#include "plugin/host_records.h"

namespace quarvel::plugin {

// Writes FileName, FileTime and FileAttr for a table name (backslash-separated,
// a trailing backslash marking a folder), at most MAX_NAME_LENGTH bytes as
// the table holds them. FileName gets `listed`, the name's listed form
// (host_convention::listed_form), made by the caller once per entry.
void describe_entry(std::string_view name, std::string_view listed, tHeaderData& header);

}  // namespace quarvel::plugin
