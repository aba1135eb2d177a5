// Thin layer over the operating system's file services: a read-only view of
// one region of a file, and the one-piece write of an extracted file. One
// implementation for Windows (mapped_file_win32.cpp) and one for POSIX
// (mapped_file_posix.cpp); CMake picks one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace quarvel::platform {

// Writable memory of exactly size bytes for one entry's bytes, freed on
// destruction. Throws std::bad_alloc when it cannot be had. Where fresh pages
// are dear to fault in one by one, large blocks come already populated.
class OwnedBytes {
 public:
  OwnedBytes() noexcept = default;
  explicit OwnedBytes(std::size_t size);
  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { reset(); }

  std::byte* data() const noexcept { return data_; }
  void reset() noexcept;

 private:
  std::byte* data_ = nullptr;
  std::size_t length_ = 0;  // of the mapping; 0 for a block from the heap
};

// Which file a handle reaches, whatever path or link led to it: device and
// inode on POSIX. Never known on Windows, where a file being read is held open
// without write or delete sharing instead.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// One version of a file, as cheaply as the system tells it: which file, its
// size and the time of its last write. A file replaced or changed since shows
// another stamp.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own unit and epoch
  bool operator==(const FileStamp&) const = default;
};

// An archive opened for reading, regular files only, closed on destruction.
// On Windows it is shared for reading only while open: nothing can write it,
// rename over it or delete it meanwhile.
class ArchiveFile {
 public:
  ArchiveFile() noexcept = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // False when path cannot be opened or names anything but a regular file (a
  // FIFO, device or folder is never waited on, read or kept open).
  bool open(const std::string& path) noexcept;
  const FileStamp& stamp() const noexcept { return stamp_; }
  // Fills `out` from the bytes at offset; false when they cannot all be read.
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept;

 private:
  friend class NewFile;
  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  FileStamp stamp_;
};

// The archive opened for reading as a buffered standard stream, or null when
// the path names anything but a regular file (a FIFO, socket, device or
// folder is neither opened for reading nor read) or cannot be opened. The
// stream reads the very file that was checked; `stamp` is that file's.
std::unique_ptr<std::istream> open_archive_stream(const std::string& path, FileStamp& stamp);

enum class MapStatus { ok, cannot_open, cannot_map };

// A read-only view of a file region: on Windows a mapping extended back to the
// allocation granularity, with the file held open and shared for reading only,
// so that nothing can open it for writing meanwhile; elsewhere a copy read into
// memory, with no file open. Released on destruction or reset().
class MappedRegion {
 public:
  MappedRegion() noexcept = default;
  MappedRegion(MappedRegion&& other) noexcept
      : copy_(std::move(other.copy_)),
        view_base_(std::exchange(other.view_base_, nullptr)),
        file_(std::exchange(other.file_, nullptr)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        source_(std::exchange(other.source_, {})) {}
  MappedRegion& operator=(MappedRegion&& other) noexcept {
    if (this != &other) {
      reset();
      copy_ = std::move(other.copy_);
      view_base_ = std::exchange(other.view_base_, nullptr);
      file_ = std::exchange(other.file_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      source_ = std::exchange(other.source_, {});
    }
    return *this;
  }
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  ~MappedRegion() { reset(); }

  // Exactly the bytes that were asked for.
  std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
  // The file the bytes came from; an extraction must not write over it.
  const FileIdentity& source() const noexcept { return source_; }
  void reset() noexcept;

 private:
  friend MapStatus map_region(const std::string&, std::uint32_t, std::uint32_t, MappedRegion&);

  OwnedBytes copy_;  // the region read into memory (POSIX)
  void* view_base_ = nullptr;  // the mapping (Windows)
  void* file_ = nullptr;       // the file, open for reading (Windows)
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  FileIdentity source_;
};

// Opens the file by path and maps [offset, offset + size) read-only into
// region (which keeps the file as described above). cannot_open: the file
// cannot be opened for reading or is not a regular file (nothing is read from
// it then); cannot_map: the region lies (partly) outside the file or the
// mapping failed.
MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region);

// The granularity a mapping offset must be a multiple of, asked anew each time.
std::uint32_t allocation_granularity() noexcept;

enum class WriteStatus { ok, cannot_create, short_write };

// An extracted file being written. Where nothing is at its path it is created
// there; over an existing file or link it is written under a new name beside
// it and renamed over the path by commit(), so a link there is replaced, not
// followed, and a failed write leaves the old file as it was. Whatever was not
// committed is removed on destruction. A device (or, on POSIX, a FIFO) at the
// path is written as it is. The archive itself is never written over.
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
  // lost write, cannot_create when it cannot take the destination's name.
  WriteStatus commit() noexcept;

 private:
  std::intptr_t handle_ = -1;  // as in ArchiveFile
  std::string path_;
  // The file this made, removed unless committed: path_ itself when nothing
  // was there, else the new file beside it. Empty for a device or FIFO.
  std::string unfinished_;
};

}  // namespace quarvel::platform
