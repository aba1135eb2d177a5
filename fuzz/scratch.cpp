// Scratch folder of one fuzz or replay process. Writes go through plain POSIX
// calls: a libFuzzer run writes the archive once per input, so it stays cheap.
#include "fuzz/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace quarvel::fuzz {
namespace {

// Never destroyed: the exit handler that removes the folder may run after the
// destructors of statics constructed later.
const std::string* dir_path = nullptr;

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(*dir_path, ignored);
}

}  // namespace

const std::string& scratch_dir() {
  if (dir_path == nullptr) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quarvel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    dir_path = new std::string(path.string() + "/");
    std::atexit(remove_scratch_dir);
  }
  return *dir_path;
}

const std::string& write_scratch(const char* leaf, std::span<const std::uint8_t> bytes) {
  static std::map<std::string, std::string> paths;
  auto [at, added] = paths.try_emplace(leaf);
  if (added) at->second = scratch_dir() + leaf;
  const std::string& path = at->second;

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return path;
}

}  // namespace quarvel::fuzz
