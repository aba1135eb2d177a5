// The one way to an archive file, for the plug-in, quarvel-host and
// quarvel-mount: opened by path without blocking, regular files only, with
// its stamp and the system's reason when it cannot be had, read at an
// offset, and checked for change. A Windows and a POSIX implementation
// (archive_file_*.cpp).
#pragma once
#include <compare>
#include <cstdint>
#include <span>
#include <string>

namespace quarvel::platform {

// Which file a handle reaches, whatever path or link led to it: device and
// inode on POSIX; on Windows the file's number on its volume, with no volume
// (asking for its serial number hangs 32-bit Wine).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool known = false;
  auto operator<=>(const FileIdentity&) const = default;
};

// One version of a file, as cheaply as the system tells it: which file, its
// size, the time of its last write and the time of its last change. A user can
// set the time of last write back; the change time only the system sets, so a
// file replaced or changed since shows another stamp.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own unit and epoch
  std::int64_t changed = 0;   // the same; 0 where the system keeps none
  // Every field takes part, so a cache keyed on stamps misses none.
  auto operator<=>(const FileStamp&) const = default;
};

// An archive opened for reading, closed on destruction. On Windows it is
// shared for reading only while open: nothing can write it, rename over it or
// delete it meanwhile.
class ArchiveFile {
 public:
  ArchiveFile() noexcept = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // False when path cannot be opened or names anything but a regular file (a
  // FIFO, device or folder is never waited on, read or kept open).
  bool open(const std::string& path) noexcept;
  void close() noexcept;
  // Why the last open failed, in the system's words ("No such file or
  // directory", "Is a directory", "not a regular file").
  std::string reason() const;
  const FileStamp& stamp() const noexcept { return stamp_; }
  // Fills `out` from the bytes at offset; false when they cannot all be read.
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept;
  // False once the open file's stamp differs from the one it was opened with:
  // it was written, cut, grown or touched since.
  bool unchanged() const noexcept;
  // True when path still names this open file, unchanged: one look at the
  // path (POSIX), or an open for its attributes alone (Windows).
  bool still_at(const std::string& path) const noexcept;
  // A path that names this open file, whatever becomes of the path it was
  // opened by, where the system has one (/proc/self/fd/N); else empty.
  std::string held_path() const;
  // The descriptor (POSIX) or HANDLE (Windows), for a platform call that
  // copies from the file itself; -1 when closed.
  std::intptr_t native_handle() const noexcept { return handle_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  FileStamp stamp_;
  int error_ = 0;  // an errno value, or NOT_REGULAR
};

// Whether an archive may stay open between one call of its host and the
// next. Not on Windows: there a file held open cannot be renamed or deleted.
bool archive_may_stay_open() noexcept;

// The granularity a mapping offset must be a multiple of, asked anew each time.
std::uint32_t allocation_granularity() noexcept;

}  // namespace quarvel::platform
