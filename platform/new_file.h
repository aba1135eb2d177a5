// The files extraction writes. A Windows and a POSIX implementation
// (new_file_win32.cpp, new_file_posix.cpp). Trusts nothing at the path it is
// given: a link, a device, the archive itself may be there.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/archive_file.h"

namespace quarvel::platform {

enum class WriteStatus { ok, cannot_create, short_write };

// An extracted file being written. It is made beside its path, with no name or
// a hidden one, and takes the path only in commit(), complete: where nothing
// was, only if nothing appeared there meanwhile (else that is kept and commit
// fails); over an existing file (on POSIX read-only too) or link, by replacing it, so a
// link there is replaced, not followed, and a failed write leaves the old file
// as it was. Whatever was not committed is removed on destruction. A device
// (or, on POSIX, a FIFO) at the path is written as it is. The archive itself
// is never written over.
class NewFile {
 public:
  NewFile() noexcept = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Opens the file for `size` bytes; a large one has its blocks reserved
  // first, so that a full disk fails here. cannot_create when path reaches
  // `archive` (open, by any name or link) or cannot be made.
  WriteStatus open(const std::string& path, const ArchiveFile& archive, std::uint64_t size) noexcept;
  WriteStatus write(std::span<const std::byte> bytes) noexcept;
  // Appends [offset, offset + size) of the archive, without passing the bytes
  // through this process where the system can copy them itself.
  WriteStatus copy(const ArchiveFile& archive, std::uint64_t offset, std::uint64_t size) noexcept;
  // Puts the written file in place: ok, short_write when closing reports a
  // lost write or (Windows) the existing file can be neither replaced nor
  // overwritten where it is, cannot_create when it cannot take the name.
  WriteStatus commit() noexcept;

 private:
  std::intptr_t handle_ = -1;  // as in ArchiveFile
  std::string path_;
  // The file this made beside path_, removed unless committed. Empty for a
  // device or FIFO, and for a new file that has no name yet.
  std::string unfinished_;
  bool unnamed_ = false;  // POSIX: the new file beside path_ is named in commit()
  bool vacant_ = false;   // POSIX: nothing was at path_, and nothing is replaced there
};

}  // namespace quarvel::platform
