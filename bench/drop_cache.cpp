// Drops the page cache of the given files, and of every file below the given
// folders, without touching anyone else's: a cold read for the benchmarks.
// Dirty pages stay; write them out first (sync -f). Usage: quarvel_drop_cache PATH...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

bool drop(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) {
      if (!drop(argv[i])) status = 1;
      continue;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (e.is_regular_file(ec) && !drop(e.path())) status = 1;
    }
    if (ec) status = 1;
  }
  if (status != 0) std::fputs("quarvel_drop_cache: some files could not be dropped\n", stderr);
  return status;
}
