// Windows file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// UnmapViewOfFile for entry views, CreateFileA and one WriteFile for extracted
// files. A region is checked against the file's size in 64 bits before it is
// mapped: a view length summed in the 32-bit build's size_t would wrap.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <new>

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

 private:
  HANDLE handle_;
};

}  // namespace

void MappedRegion::reset() noexcept {
  if (view_base_ != nullptr) ::UnmapViewOfFile(view_base_);
  view_base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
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
  {
    ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    if (length == 0) return MapStatus::ok;

    ScopedHandle mapping(::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) return MapStatus::cannot_map;
    // Offsets are 32-bit, so the high half of the view offset is always 0.
    void* base = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, aligned, length);
    if (base == nullptr) return MapStatus::cannot_map;
    region.view_base_ = base;
    region.data_ = static_cast<const std::byte*>(base) + delta;
    region.size_ = size;
  }  // the mapping object and the file are closed here; the view stays valid
  return MapStatus::ok;
}

WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes) noexcept {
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
                               const std::string& to) noexcept {
  MappedRegion region;
  switch (map_region(from, offset, size, region)) {
    case MapStatus::ok: break;
    case MapStatus::cannot_open: return CopyStatus::cannot_open;
    case MapStatus::cannot_map: return CopyStatus::cannot_map;
  }
  switch (write_entry_file(to, region.bytes())) {
    case WriteStatus::ok: return CopyStatus::ok;
    case WriteStatus::cannot_create: return CopyStatus::cannot_create;
    case WriteStatus::short_write: return CopyStatus::short_write;
  }
  return CopyStatus::short_write;
}

}  // namespace quarvel::platform
