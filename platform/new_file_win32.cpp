// Extracted files on Windows: each written under a hidden name beside its
// destination, marked to go with the process until it is complete, then put
// in place with MoveFileExA. The files it makes share deletion, so that a host
// that ends mid-entry can remove them.
#define _CRT_RAND_S  // rand_s, for names nobody can guess
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/handle_win32.h"
#include "platform/new_file.h"

namespace quarvel::platform {
namespace {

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

// Marks an open file to go when its last handle is closed, or clears the mark.
bool mark_for_deletion(HANDLE file, bool mark) noexcept {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(mark)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// A new file beside path under a name nobody can guess; its name in `made`.
// Marked for deletion until commit() clears the mark, so that it goes with a
// process that ends before then, however it ends.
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
    const HANDLE file = ::CreateFileA(made.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      mark_for_deletion(file, true);  // where refused, only the destructor removes it
      return file;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// The complete new file's bytes copied over the existing one, for a
// destination that no rename can replace: one that another program holds open
// without sharing deletion. Only a file with a single name is written so: the
// bytes of a hard link's other names are another file's as far as the user
// knows. The open fails where writing the file in place is not allowed either.
// Its blocks are reserved first, so a full disk fails before the old bytes
// are touched.
bool overwrite_in_place(const std::string& from, const std::string& path) noexcept {
  const ScopedHandle source(
      ::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  const ScopedHandle target(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  LARGE_INTEGER size{};
  if (!source.valid() || !target.valid() || ::GetFileSizeEx(source.get(), &size) == FALSE) return false;
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(target.get(), FileStandardInfo, &standard, sizeof standard) == FALSE ||
      standard.NumberOfLinks != 1 || standard.Directory != FALSE)
    return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(target.get(), FileAttributeTagInfo, &tag, sizeof tag) == FALSE ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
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
  // What is there must be a file that could be written: not a folder, not
  // read-only, and not the archive, which an extraction holds open without
  // write sharing (see ArchiveFile::open), so this open fails on it too.
  // Where nothing is, the new file's name is taken only at commit().
  {
    const ScopedHandle existing(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    // unnamed_: path_ is free, and the new file takes it in commit() only if
    // it still is.
    if (existing.valid()) {
      unnamed_ = false;
    } else if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      unnamed_ = true;
    } else {
      return WriteStatus::cannot_create;
    }
  }
  // Until commit() the file has a hidden name and goes with the process,
  // however it ends: nothing incomplete is ever seen under path.
  const HANDLE file = create_beside(path, unfinished_);
  if (file == INVALID_HANDLE_VALUE) {
    unfinished_.clear();
    return WriteStatus::cannot_create;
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
  ScopedHandle mapping(::CreateFileMappingA(handle_of(archive.native_handle()), nullptr, PAGE_READONLY, 0, 0, nullptr));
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
  // Where the mark stays, the close removes the file and the rename below fails.
  if (!unfinished_.empty()) mark_for_deletion(handle_of(handle_), false);
  const BOOL closed = ::CloseHandle(handle_of(std::exchange(handle_, NO_HANDLE)));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device
  if (closed == FALSE) return WriteStatus::short_write;
  // A new name is taken only if it is still free: whatever appeared there
  // meanwhile (another entry by another spelling, say) is not replaced.
  if (unnamed_) {
    if (::MoveFileExA(unfinished_.c_str(), path_.c_str(), 0) == FALSE) return WriteStatus::cannot_create;
  } else if (::MoveFileExA(unfinished_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) == FALSE &&
             !overwrite_in_place(unfinished_, path_)) {
    // The old file stays as it was; the new one goes with this object.
    return WriteStatus::short_write;
  }
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
