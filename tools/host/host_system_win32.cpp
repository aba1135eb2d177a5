// Windows side of quarvel-host's system calls. A long archive path is handed
// to the plug-in in its short (8.3) form where the volume keeps one.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "tools/host/host_system.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

std::string path_for_plugin(const platform::ArchiveFile&, const std::string& path, std::size_t max_length) {
  // While the host holds the archive nothing can be renamed over it, so its
  // path names it; a long one in its short (8.3) form where the volume keeps one.
  if (path.size() <= max_length) return path;
  std::string short_path(MAX_PATH, '\0');
  const DWORD n = ::GetShortPathNameA(path.c_str(), short_path.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return path;
  short_path.resize(n);
  return short_path;
}

std::string create_failure_reason(const fs::path& folder) {
  std::random_device random;
  const fs::path probe = folder / (".quarvel-host-probe-" + std::to_string(random()));
  std::FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  std::error_code ec;
  fs::remove(probe, ec);
  return {};
}

std::string replace_failure_reason(const fs::path& target) {
  // Asking for the right to delete it is what a rename over it needs.
  const HANDLE file =
      ::CreateFileA(target.string().c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return {};
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? "the file is in use by another program" : std::string();
}

}  // namespace quarvel::tools
