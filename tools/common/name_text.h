// How quarvel-host shows entry names: escaped for a terminal in every message
// and listing, and as JSON strings that give the bytes back. Trusts nothing
// in the name: it comes from the archive.
#pragma once
#include <string>
#include <string_view>

namespace quarvel::tools {

// The name with every byte a terminal could act on written as \xNN: C0
// controls, DEL, C1 controls (raw, or encoded as UTF-8) and bytes that are
// not part of valid UTF-8. Valid UTF-8 and the backslash stay as they are.
std::string printable(std::string_view name);

// printable(name) in single quotes, as messages show names.
std::string quoted_name(std::string_view name);

// The name as a quoted JSON string. Valid UTF-8 is kept; '"', '\\' and
// controls are escaped; each byte that is not part of valid UTF-8 becomes
// \udcNN (NN its value), as Python's surrogateescape reads file names, so
// os.fsencode() of the decoded string gives the original bytes back.
std::string json_quoted(std::string_view name);

}  // namespace quarvel::tools
