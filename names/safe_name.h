// The one mapping from a name stored in an archive's table to the name a host
// is given: a path relative to whatever folder the host extracts into, that
// the system it lands on reads as neither leaving it nor as a device. Trusts
// nothing in the name; pure byte work, no OS calls.
#pragma once
#include <string>
#include <string_view>

namespace quarvel {

// How far a name is mended: each system's own needs and no further, so that a
// name Linux holds as it is reaches a Linux user as it was stored.
enum class NameRules : unsigned char {
  LINUX,    // only what keeps the name inside the target and valid there
  WINDOWS,  // that, and what Windows cannot hold or reads as a device
};

#if defined(_WIN32)
inline constexpr NameRules THIS_SYSTEM = NameRules::WINDOWS;
#else
inline constexpr NameRules THIS_SYSTEM = NameRules::LINUX;
#endif

// Either separates the components of a stored name, and of a pattern: the
// table's own '\\' and the '/' that some archivers store.
constexpr bool is_name_separator(char c) noexcept { return c == '\\' || c == '/'; }

// Maps a stored name to a safe relative path whose components are joined by
// `separator`. Under every system's rules:
//  - '\' and '/' both separate components; a trailing separator (a folder
//    marker) is not part of the result;
//  - leading separators, drive prefixes (C: and D:x) and the namespace
//    prefixes \\?\ and \\.\ are stripped, again and again, so \\?\C:\x
//    gives x; so are they where ".." leaves the result empty again;
//  - empty and "." components are dropped; ".." drops the component before it,
//    or itself when there is none: the result never climbs above its folder;
//  - a NUL byte becomes '_';
//  - a name with no component left becomes "_".
// Under NameRules::WINDOWS, in each component that is left, every other byte
// Windows cannot hold in a name (0x01-0x1F and <>:"|?*) becomes '_', each
// trailing dot or space becomes '_' ("..." -> "___", "a." -> "a_"), and a
// device name (CON, PRN, AUX, NUL, COM0-9 and LPT0-9, also with the digits as
// the cp1252 superscripts 0xB9 0xB2 0xB3, CONIN$, CONOUT$; any case; with any
// extension; with spaces before the extension) has the last character of its
// device word made '_' ("con" -> "co_", "COM1.txt" -> "COM_.txt").
// The result is never longer than `stored` (but for "" -> "_"), and mapping it
// again under the same rules changes nothing, so a host may map names a
// plug-in has already mapped. Two stored names may map to the same result
// (a\..\f and f); telling them apart is the caller's.
std::string safe_relative_name(std::string_view stored, char separator, NameRules rules = THIS_SYSTEM);

}  // namespace quarvel
