// Windows file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// UnmapViewOfFile for entry views, CreateFileA and one WriteFile for extracted
// files. A region is checked against the file's size in 64 bits before it is
// mapped: a view length summed in the 32-bit build's size_t would wrap. Only
// regular files on disk are read.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/descriptor_stream.h"
#include "platform/mapped_file.h"

namespace quarvel::platform {
namespace {

// Closes a kernel handle when the scope ends; both failure values of the
// Windows calls (null and INVALID_HANDLE_VALUE) mean "nothing to close".
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) noexcept : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// CON, NUL, COM1 and the like (in any folder, with any extension) resolve to
// the device namespace, as do pipes: such a path is refused before it is
// opened, so no device or pipe server ever sees the plug-in.
bool names_a_device(const std::string& path) noexcept {
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// Opens path for reading if it is a regular file on disk, and only then. A
// folder is refused by CreateFileA itself (it needs backup semantics).
HANDLE open_regular_file(const std::string& path, DWORD share) noexcept {
  if (names_a_device(path)) return INVALID_HANDLE_VALUE;
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return INVALID_HANDLE_VALUE;
  return file.release();
}

}  // namespace

std::unique_ptr<std::istream> open_archive_stream(const std::string& path) {
  // The stream reads through the handle that was checked, so a path swapped
  // after the check cannot put something else under it. Others may go on
  // reading and writing the file meanwhile.
  ScopedHandle file(open_regular_file(path, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!file.valid()) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  file.release();  // the descriptor owns the handle now
  return stream_over(fd, ::_close);
}

void MappedRegion::reset() noexcept {
  if (view_base_ != nullptr) ::UnmapViewOfFile(view_base_);
  if (file_ != nullptr) ::CloseHandle(file_);
  view_base_ = nullptr;
  file_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  source_ = {};
}

std::uint32_t allocation_granularity() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

OwnedBytes::OwnedBytes(std::size_t size)
    : data_(static_cast<std::byte*>(::operator new(size == 0 ? 1 : size))) {}

void OwnedBytes::reset() noexcept {
  ::operator delete(data_);
  data_ = nullptr;
}

MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region) {
  region.reset();
  ScopedHandle file(open_regular_file(path, FILE_SHARE_READ));
  if (!file.valid()) return MapStatus::cannot_open;

  // A region that reaches past the end of the file cannot be mapped, an
  // empty one included, and neither can a view longer than this build can
  // address.
  LARGE_INTEGER file_size{};
  if (::GetFileSizeEx(file.get(), &file_size) == FALSE ||
      std::uint64_t{offset} + size > static_cast<std::uint64_t>(file_size.QuadPart))
    return MapStatus::cannot_map;
  const std::uint32_t granularity = allocation_granularity();
  const std::uint32_t aligned = offset / granularity * granularity;
  const std::uint32_t delta = offset - aligned;
  const std::uint64_t wide_length = std::uint64_t{delta} + size;
  if (wide_length > SIZE_MAX) return MapStatus::cannot_map;
  const auto length = static_cast<std::size_t>(wide_length);
  // A view of length 0 would map the whole file, and an empty file cannot be
  // mapped at all: an empty region maps nothing and presents no bytes.
  if (length != 0) {
    ScopedHandle mapping(::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) return MapStatus::cannot_map;
    // Offsets are 32-bit, so the high half of the view offset is always 0.
    void* base = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, aligned, length);
    if (base == nullptr) return MapStatus::cannot_map;
    region.view_base_ = base;
    region.data_ = static_cast<const std::byte*>(base) + delta;
    region.size_ = size;
  }  // the mapping object is closed here; the view stays valid
  // The file stays open, shared for reading only, as long as the region: the
  // system then refuses to open it for writing, by any name or link, so an
  // extraction cannot destroy the archive it reads.
  region.file_ = file.release();
  return MapStatus::ok;
}

WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes,
                             const FileIdentity&) noexcept {
  // Onto the archive, this open fails: the region being written holds the
  // archive open without write sharing (see map_region).
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, 0, nullptr));
  if (!file.valid()) return WriteStatus::cannot_create;
  // Entry sizes are 32-bit, so one WriteFile takes every byte. An empty entry
  // still gets its one write, from a valid address.
  static constexpr std::byte NOTHING{};
  const void* data = bytes.empty() ? &NOTHING : bytes.data();
  const auto count = static_cast<DWORD>(bytes.size());
  DWORD written = 0;
  const BOOL wrote = ::WriteFile(file.get(), data, count, &written, nullptr);
  return wrote != FALSE && written == count ? WriteStatus::ok : WriteStatus::short_write;
}

CopyStatus copy_region_to_file(const std::string& from, std::uint32_t offset, std::uint32_t size,
                               const std::string& to, MappedRegion& view) noexcept {
  switch (map_region(from, offset, size, view)) {
    case MapStatus::ok: break;
    case MapStatus::cannot_open: return CopyStatus::cannot_open;
    case MapStatus::cannot_map: return CopyStatus::cannot_map;
  }
  switch (write_entry_file(to, view.bytes(), {})) {
    case WriteStatus::ok: return CopyStatus::ok;
    case WriteStatus::cannot_create: return CopyStatus::cannot_create;
    case WriteStatus::short_write: return CopyStatus::short_write;
  }
  return CopyStatus::short_write;
}

}  // namespace quarvel::platform
