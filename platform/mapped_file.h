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
// inode on POSIX. Never known on Windows, where a region keeps its file open
// instead (see MappedRegion).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// The archive opened for reading as a buffered standard stream, or null when
// the path names anything but a regular file (a FIFO, socket, device or
// folder is neither opened for reading nor read) or cannot be opened. The
// stream reads the very file that was checked.
std::unique_ptr<std::istream> open_archive_stream(const std::string& path);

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

// Writes all bytes as the file at path, replacing what is there. cannot_create
// when path reaches the file `archive` (through any name or link), before
// anything is opened for writing. On Windows: CreateFileA, one WriteFile,
// CloseHandle; there the system refuses the archive while the region the bytes
// came from is alive. Elsewhere the bytes go to a new file in the same folder
// that is renamed over path once complete, so a link at path is replaced, not
// followed, and a failed write leaves what was there and nothing new; a device
// or FIFO at path is written as it is.
WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes,
                             const FileIdentity& archive) noexcept;

enum class CopyStatus { ok, cannot_open, cannot_map, cannot_create, short_write };

// Writes [offset, offset + size) of the file at `from` to `to`, as map_region
// and write_entry_file would, and closes both. Nothing is created when `from`
// cannot be opened or the region lies (partly) outside it. On Windows it is
// exactly those two calls, and the view is left in `view` for the caller to
// release after it has reported; elsewhere the system copies the bytes from
// file to file without passing them through this process, and `view` stays empty.
CopyStatus copy_region_to_file(const std::string& from, std::uint32_t offset, std::uint32_t size,
                               const std::string& to, MappedRegion& view) noexcept;

}  // namespace quarvel::platform
