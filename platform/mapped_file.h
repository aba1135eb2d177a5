// Thin layer over the operating system's file services: a read-only view of
// one region of a file, and the one-piece write of an extracted file. One
// implementation for Windows (mapped_file_win32.cpp) and one for POSIX
// (mapped_file_posix.cpp); CMake picks one.
#pragma once
#include <cstddef>
#include <cstdint>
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

enum class MapStatus { ok, cannot_open, cannot_map };

// A read-only view of a file region: on Windows a mapping extended back to the
// allocation granularity, elsewhere a copy read into memory. Holds no file
// handle; released on destruction or reset().
class MappedRegion {
 public:
  MappedRegion() noexcept = default;
  MappedRegion(MappedRegion&& other) noexcept
      : copy_(std::move(other.copy_)),
        view_base_(std::exchange(other.view_base_, nullptr)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  MappedRegion& operator=(MappedRegion&& other) noexcept {
    if (this != &other) {
      reset();
      copy_ = std::move(other.copy_);
      view_base_ = std::exchange(other.view_base_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  ~MappedRegion() { reset(); }

  // Exactly the bytes that were asked for.
  std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
  void reset() noexcept;

 private:
  friend MapStatus map_region(const std::string&, std::uint32_t, std::uint32_t, MappedRegion&);

  OwnedBytes copy_;  // the region read into memory (POSIX)
  void* view_base_ = nullptr;  // the mapping (Windows)
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// Opens the file by path, maps [offset, offset + size) read-only and closes the
// file again. cannot_open: the file cannot be opened for reading; cannot_map:
// the region lies (partly) outside the file or the mapping failed.
MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region);

// The granularity a mapping offset must be a multiple of, asked anew each time.
std::uint32_t allocation_granularity() noexcept;

enum class WriteStatus { ok, cannot_create, short_write };

// Creates or truncates path, writes all bytes, closes it. A partly written file stays.
WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes) noexcept;

enum class CopyStatus { ok, cannot_open, cannot_map, cannot_create, short_write };

// Writes [offset, offset + size) of the file at `from` into a new file at `to`,
// as map_region and write_entry_file would, and closes both. Nothing is created
// when `from` cannot be opened or the region lies (partly) outside it. On
// Windows it is exactly those two calls; elsewhere the system copies the bytes
// from file to file without passing them through this process.
CopyStatus copy_region_to_file(const std::string& from, std::uint32_t offset, std::uint32_t size,
                               const std::string& to) noexcept;

}  // namespace quarvel::platform
