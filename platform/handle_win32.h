// Windows handles for the Windows implementations (archive_file_win32.cpp,
// new_file_win32.cpp) and quarvel-host's Windows files. Not part of the
// platform interface.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quarvel::platform {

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
inline bool names_a_device(const std::string& path) noexcept {
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// NtQueryInformationFile, asked of ntdll by name so that nothing more is
// imported; looked up when the module starts, on one thread, rather than on
// first use, where workers opening archives at once would meet at a guard.
using NtQueryInformationFileFn = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
inline const NtQueryInformationFileFn nt_query_information_file = reinterpret_cast<NtQueryInformationFileFn>(
    reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));

// The open file's number on its volume (NTFS's file reference, Wine's inode),
// or 0 where the system tells none. The volume's serial number that
// FileIdInfo and GetFileInformationByHandle add is not asked for: Wine asks
// its mount manager for it each time, and 32-bit Wine under qemu hangs there.
inline std::uint64_t file_index_of(HANDLE file) noexcept {
  struct InternalInformation {
    LARGE_INTEGER index;
  };
  constexpr int FILE_INTERNAL_INFORMATION = 6;
  std::uintptr_t status_block[2] = {};  // IO_STATUS_BLOCK: a status or pointer, and a count
  InternalInformation info{};
  if (nt_query_information_file == nullptr ||
      nt_query_information_file(file, status_block, &info, sizeof info, FILE_INTERNAL_INFORMATION) < 0)
    return 0;
  return static_cast<std::uint64_t>(info.index.QuadPart);
}

inline HANDLE handle_of(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
inline constexpr std::intptr_t NO_HANDLE = -1;  // INVALID_HANDLE_VALUE

}  // namespace quarvel::platform
