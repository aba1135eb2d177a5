// What the listing writes into a header record differs between the Windows
// hosts and the Linux host; those differences live here and nowhere else.
#pragma once
#include <string>
#include <string_view>

#include "plugin/host_records.h"

namespace quarvel::host {

// A table name as this build's host is shown it: its safe relative form, with
// this host's separator and folder marker. Throws std::bad_alloc.
std::string listed_form(std::string_view name);

// Writes FileName, FileTime and FileAttr for a table name (backslash-separated,
// a trailing backslash marking a folder), at most MAX_NAME_LENGTH bytes as
// the table holds them. FileName gets the name's safe relative form.
// Throws std::bad_alloc.
void describe_entry(std::string_view name, tHeaderData& header);

}  // namespace quarvel::host
