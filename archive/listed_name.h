// The one mapping from a name stored in an archive's table to the name a host
// is given: a path relative to whatever folder the host extracts into, that
// no system reads as leaving it or as a device. Trusts nothing in the name;
// pure byte work, the same in every build.
#pragma once
#include <string>
#include <string_view>

namespace quarvel {

// Maps a stored name to a safe relative path whose components are joined by
// `separator`:
//  - '\' and '/' both separate components; a trailing separator (a folder
//    marker) is not part of the result;
//  - leading separators, drive prefixes (C: and D:x) and the namespace
//    prefixes \\?\ and \\.\ are stripped, again and again, so \\?\C:\x
//    gives x;
//  - empty and "." components are dropped; ".." drops the component before it,
//    or itself when there is none: the result never climbs above its folder;
//  - in each component that is left, every byte Windows cannot hold in a name
//    (0x00-0x1F and <>:"|?*) becomes '_', each trailing dot or space becomes
//    '_' ("..." -> "___", "a." -> "a_"), and a Windows device name (CON, PRN,
//    AUX, NUL, COM1-9 and LPT1-9, also with the digits as the cp1252
//    superscripts 0xB9 0xB2 0xB3, CONIN$, CONOUT$; any case; with any
//    extension; with spaces before the extension) has the last character of
//    its device word made '_' ("con" -> "co_", "COM1.txt" -> "COM_.txt");
//  - a name with no component left becomes "_".
// Only `separator` differs between builds. The result is never longer than
// `stored` (but for "" -> "_"), and mapping it again changes nothing, so a
// host may map names a plug-in has already mapped. Two stored names may map to
// the same result (a\..\f and f); telling them apart is the caller's.
std::string safe_relative_name(std::string_view stored, char separator);

}  // namespace quarvel
