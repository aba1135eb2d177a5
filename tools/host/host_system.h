// What quarvel-host asks of the operating system beyond std::filesystem and
// the archive opener it shares with the plug-in: the path that hands the
// plug-in the archive it holds, and the reason a file cannot be created. One
// header, a POSIX and a Windows implementation.
#pragma once
#include <filesystem>
#include <string>

#include "platform/archive_file.h"

namespace quarvel::tools {

// The path to hand the plug-in for `file`, the archive opened at `path`: one
// that fits a host record (at most `max_length` bytes) and, where the system
// has one, names the file held open whatever happens to `path` meanwhile.
std::string path_for_plugin(const platform::ArchiveFile& file, const std::string& path, std::size_t max_length);

// Why no new file can be created in `folder`, in the system's words; empty
// when one can (a probe file is created and removed again).
std::string create_failure_reason(const std::filesystem::path& folder);

// Why the file at `target` could not be replaced, where the system tells:
// on Windows, another program holding it open without sharing deletion.
// Empty when nothing in the way can be seen.
std::string replace_failure_reason(const std::filesystem::path& target);

}  // namespace quarvel::tools
