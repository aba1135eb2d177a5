// Windows file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// UnmapViewOfFile for entry views, CreateFileA, WriteFile and MoveFileExA for
// extracted files. A region is checked against the file's size in 64 bits
// before it is mapped: a view length summed in the 32-bit build's size_t would
// wrap. Only regular files on disk are read.
#define _CRT_RAND_S  // rand_s, for names nobody can guess
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// Size and last write time; the file's identity would need the volume's
// serial number, which 32-bit Wine does not survive being asked for often.
bool stamp_of(HANDLE file, FileStamp& stamp) noexcept {
  LARGE_INTEGER size{};
  FILETIME written{};
  if (::GetFileSizeEx(file, &size) == FALSE || ::GetFileTime(file, nullptr, nullptr, &written) == FALSE) return false;
  stamp.identity = {};
  stamp.size = static_cast<std::uint64_t>(size.QuadPart);
  stamp.modified = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  return true;
}

HANDLE handle_of(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t NO_HANDLE = -1;  // INVALID_HANDLE_VALUE

// Blocks are reserved up front from this size on: a full disk then fails the
// open instead of a write some gigabytes in.
constexpr std::uint64_t RESERVE_FROM = std::uint64_t{16} << 20;
// A stored entry is copied through views of at most this size, so that the
// 32-bit build can copy any entry.
constexpr std::uint64_t COPY_VIEW = std::uint64_t{64} << 20;

bool write_all(HANDLE file, const std::byte* data, std::uint64_t size) noexcept {
  while (size > 0) {
    const auto count = static_cast<DWORD>(std::min<std::uint64_t>(size, std::uint64_t{1} << 30));
    DWORD written = 0;
    if (::WriteFile(file, data, count, &written, nullptr) == FALSE || written != count) return false;
    data += count;
    size -= count;
  }
  return true;
}

// A new file beside path under a name nobody can guess; its name in `made`.
HANDLE create_beside(const std::string& path, std::string& made) noexcept {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned int high = 0;
    unsigned int low = 0;
    if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) return INVALID_HANDLE_VALUE;
    char name[32];
    std::snprintf(name, sizeof name, ".quarvel-%08x%08x.part", high, low);
    made = folder + name;
    const HANDLE file = ::CreateFileA(made.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// The complete new file's bytes copied over the existing one, for a
// destination that no rename can replace: one that another program holds open
// without sharing deletion. The open fails where writing the file in place is
// not allowed either. Its blocks are reserved first, so a full disk fails
// before the old bytes are touched.
bool overwrite_in_place(const std::string& from, const std::string& path) noexcept {
  const ScopedHandle source(::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
  const ScopedHandle target(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!source.valid() || !target.valid() || ::GetFileSizeEx(source.get(), &size) == FALSE) return false;
  FILE_ALLOCATION_INFO reserve{};
  reserve.AllocationSize = size;
  if (::SetFileInformationByHandle(target.get(), FileAllocationInfo, &reserve, sizeof reserve) == FALSE &&
      (::GetLastError() == ERROR_DISK_FULL || ::GetLastError() == ERROR_HANDLE_DISK_FULL))
    return false;
  static constexpr DWORD CHUNK = 1u << 20;
  const std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[CHUNK]);
  if (!buffer) return false;
  for (;;) {
    DWORD read = 0;
    if (::ReadFile(source.get(), buffer.get(), CHUNK, &read, nullptr) == FALSE) return false;
    if (read == 0) break;
    if (!write_all(target.get(), buffer.get(), read)) return false;
  }
  return ::SetEndOfFile(target.get()) != FALSE;
}

}  // namespace

std::unique_ptr<std::istream> open_archive_stream(const std::string& path, FileStamp& stamp) {
  // The stream reads through the handle that was checked, so a path swapped
  // after the check cannot put something else under it. Others may go on
  // reading and writing the file meanwhile.
  ScopedHandle file(open_regular_file(path, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!file.valid() || !stamp_of(file.get(), stamp)) return nullptr;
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

ArchiveFile::~ArchiveFile() {
  if (handle_ != NO_HANDLE) ::CloseHandle(handle_of(handle_));
}

bool ArchiveFile::open(const std::string& path) noexcept {
  if (handle_ != NO_HANDLE) ::CloseHandle(handle_of(std::exchange(handle_, NO_HANDLE)));
  // Shared for reading only: while an extraction holds it, nothing can write
  // the archive, rename over it or delete it.
  ScopedHandle file(open_regular_file(path, FILE_SHARE_READ));
  if (!file.valid() || !stamp_of(file.get(), stamp_)) return false;
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
  return true;
}

bool ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept {
  std::byte* to = out.data();
  std::uint64_t left = out.size();
  while (left > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto count = static_cast<DWORD>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
    DWORD read = 0;
    if (::ReadFile(handle_of(handle_), to, count, &read, &at) == FALSE || read == 0) return false;
    to += read;
    left -= read;
    offset += read;
  }
  return true;
}

NewFile::~NewFile() {
  if (handle_ != NO_HANDLE) ::CloseHandle(handle_of(handle_));
  if (!unfinished_.empty()) ::DeleteFileA(unfinished_.c_str());
}

WriteStatus NewFile::open(const std::string& path, const ArchiveFile&, std::uint64_t size) noexcept {
  path_ = path;
  if (names_a_device(path)) {
    handle_ = reinterpret_cast<std::intptr_t>(
        ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return handle_ != NO_HANDLE ? WriteStatus::ok : WriteStatus::cannot_create;
  }
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    unfinished_ = path;
  } else {
    if (::GetLastError() != ERROR_FILE_EXISTS) return WriteStatus::cannot_create;
    // What is there must be a file that could be written: not a folder, not
    // read-only, and not the archive, which an extraction holds open without
    // write sharing (see ArchiveFile::open), so this open fails on it too.
    const ScopedHandle existing(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    if (!existing.valid()) return WriteStatus::cannot_create;
    file = create_beside(path, unfinished_);
    if (file == INVALID_HANDLE_VALUE) {
      unfinished_.clear();
      return WriteStatus::cannot_create;
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  if (size >= RESERVE_FROM) {
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    // Other refusals mean a file system that cannot reserve.
    if (::SetFileInformationByHandle(file, FileAllocationInfo, &reserve, sizeof reserve) == FALSE &&
        (::GetLastError() == ERROR_DISK_FULL || ::GetLastError() == ERROR_HANDLE_DISK_FULL))
      return WriteStatus::short_write;
  }
  return WriteStatus::ok;
}

WriteStatus NewFile::write(std::span<const std::byte> bytes) noexcept {
  return write_all(handle_of(handle_), bytes.data(), bytes.size()) ? WriteStatus::ok : WriteStatus::short_write;
}

WriteStatus NewFile::copy(const ArchiveFile& archive, std::uint64_t offset, std::uint64_t size) noexcept {
  // An empty region maps nothing (a view of length 0 would map the whole file).
  if (size == 0) return WriteStatus::ok;
  ScopedHandle mapping(::CreateFileMappingA(handle_of(archive.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return WriteStatus::short_write;
  const std::uint64_t granularity = allocation_granularity();
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t aligned = at / granularity * granularity;
    const std::uint64_t step = std::min(size - done, COPY_VIEW);
    const auto length = static_cast<std::size_t>(at - aligned + step);  // below 64 MiB plus the granularity
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                                 static_cast<DWORD>(aligned), length);
    if (view == nullptr) return WriteStatus::short_write;
    const bool wrote = write_all(handle_of(handle_), static_cast<const std::byte*>(view) + (at - aligned), step);
    ::UnmapViewOfFile(view);
    if (!wrote) return WriteStatus::short_write;
    done += step;
  }
  return WriteStatus::ok;
}

WriteStatus NewFile::commit() noexcept {
  const BOOL closed = ::CloseHandle(handle_of(std::exchange(handle_, NO_HANDLE)));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device
  if (closed == FALSE) return WriteStatus::short_write;
  if (unfinished_ != path_ && ::MoveFileExA(unfinished_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) == FALSE &&
      !overwrite_in_place(unfinished_, path_))
    return WriteStatus::cannot_create;  // the new file is removed with this object
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
