// POSIX side of quarvel-host's system calls. The archive is handed to the
// plug-in as /proc/self/fd/N, which names the file the host holds open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "tools/host/host_system.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

std::string path_for_plugin(const platform::ArchiveFile& file, const std::string& path, std::size_t max_length) {
  // The file this program holds, by a name that a rename over the archive
  // cannot redirect; the archive's own path only where /proc cannot say.
  std::string held = file.held_path();
  if (held.empty() && path.size() <= max_length) return path;
  return held;
}

std::string create_failure_reason(const fs::path& folder) {
  std::random_device random;
  const fs::path probe = folder / (".quarvel-host-probe-" + std::to_string(random()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// A rename replaces a file whoever holds it open.
std::string replace_failure_reason(const fs::path&) { return {}; }

}  // namespace quarvel::tools
