// The archive file on Windows: CreateFileA shared for reading only while an
// extraction holds it, ReadFile at an offset. Only regular files on disk are
// read; devices and pipes are refused by name before anything is opened.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/archive_file.h"
#include "platform/handle_win32.h"

namespace quarvel::platform {
namespace {

constexpr int NOT_REGULAR = -1;  // ArchiveFile::error_ for a device or pipe

// The errno value for why CreateFileA failed on path.
int error_of(const std::string& path, DWORD error) noexcept {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    default: return EIO;
  }
}

// Opens path for reading if it is a regular file on disk, and only then. A
// folder is refused by CreateFileA itself (it needs backup semantics).
HANDLE open_regular_file(const std::string& path, DWORD share, int& error) noexcept {
  if (names_a_device(path)) {
    error = NOT_REGULAR;
    return INVALID_HANDLE_VALUE;
  }
  ScopedHandle file(
      ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = error_of(path, ::GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = NOT_REGULAR;
    return INVALID_HANDLE_VALUE;
  }
  return file.release();
}

// The file's number on its volume (see file_index_of); unknown where the
// system tells none. The volume itself is not told apart: a path names one.
FileIdentity identity_of(HANDLE file) noexcept {
  const std::uint64_t index = file_index_of(file);
  if (index == 0) return {};
  return {0, index, true};
}

std::int64_t time_of(const LARGE_INTEGER& time) noexcept { return static_cast<std::int64_t>(time.QuadPart); }

// Which file, its size, its last write and its last change (FileBasicInfo's
// ChangeTime, which no user can set). A system that does not answer
// FileBasicInfo gives the last write from GetFileTime and no change time.
bool stamp_of(HANDLE file, FileStamp& stamp) noexcept {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) == FALSE) return false;
  stamp.identity = identity_of(file);
  stamp.size = static_cast<std::uint64_t>(size.QuadPart);
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != FALSE) {
    stamp.modified = time_of(basic.LastWriteTime);
    stamp.changed = time_of(basic.ChangeTime);
    return true;
  }
  FILETIME written{};
  if (::GetFileTime(file, nullptr, nullptr, &written) == FALSE) return false;
  stamp.modified = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  stamp.changed = 0;
  return true;
}

}  // namespace

bool archive_may_stay_open() noexcept { return false; }

std::uint32_t allocation_granularity() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

ArchiveFile::~ArchiveFile() { close(); }

void ArchiveFile::close() noexcept {
  if (handle_ != NO_HANDLE) ::CloseHandle(handle_of(std::exchange(handle_, NO_HANDLE)));
}

bool ArchiveFile::open(const std::string& path) noexcept {
  close();
  // Shared for reading only: while an extraction holds it, nothing can write
  // the archive, rename over it or delete it.
  ScopedHandle file(open_regular_file(path, FILE_SHARE_READ, error_));
  if (!file.valid()) return false;
  if (!stamp_of(file.get(), stamp_)) {
    error_ = EIO;
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
  error_ = 0;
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

std::string ArchiveFile::reason() const {
  return error_ == NOT_REGULAR ? "not a regular file" : std::generic_category().message(error_);
}

bool ArchiveFile::unchanged() const noexcept {
  FileStamp now;
  return handle_ != NO_HANDLE && stamp_of(handle_of(handle_), now) && now == stamp_;
}

// The path opened for its attributes only, which no sharing mode refuses and
// which reads nothing: the same file, unchanged. Without an identity the stamp
// cannot tell a copy from the file, so the answer is no.
bool ArchiveFile::still_at(const std::string& path) const noexcept {
  if (handle_ == NO_HANDLE || !stamp_.identity.known || names_a_device(path)) return false;
  const ScopedHandle there(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
  FileStamp now;
  return there.valid() && ::GetFileType(there.get()) == FILE_TYPE_DISK && stamp_of(there.get(), now) && now == stamp_;
}

// Windows has no name for an open file that a rename cannot redirect; while
// the file is held, nothing can be renamed over it either.
std::string ArchiveFile::held_path() const { return {}; }

}  // namespace quarvel::platform
