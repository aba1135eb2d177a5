// Scratch folder of one fuzz or replay process. Files are written through the
// standard library, so the replays run in the Windows builds as well; a
// libFuzzer run writes the archive once per input, which stays cheap.
#include "fuzz/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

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
    // A random name per process: runs side by side never share a folder.
    std::random_device random;
    const auto path = std::filesystem::temp_directory_path() /
                      ("quarvel-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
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

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::abort();
  return path;
}

}  // namespace quarvel::fuzz
