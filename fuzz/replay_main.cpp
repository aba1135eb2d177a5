// Regression driver: runs the fuzz targets' entry points once on every file of
// their corpus folders, in sorted order, without libFuzzer. All targets live in
// this one program (each built with its entry point renamed), so a build that
// pays for every process start, such as 32-bit Windows under emulation,
// replays them all in one. A crash, sanitizer report or failed check ends it.
//
//   quarvel_replay CORPUS_ROOT [TARGET...]   replays CORPUS_ROOT/TARGET/ for
//                                            each target named, or for all
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// fuzz_targets.h, written by CMakeLists.txt from its list, holds one
// QUARVEL_FUZZ_TARGET(name) a line.
#define QUARVEL_FUZZ_TARGET(name) extern "C" int quarvel_replay_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.h"
#undef QUARVEL_FUZZ_TARGET

namespace {

struct Target {
  const char* name;
  int (*one_input)(const std::uint8_t*, std::size_t);
};

constexpr Target TARGETS[] = {
#define QUARVEL_FUZZ_TARGET(name) {#name, quarvel_replay_##name},
#include "fuzz_targets.h"
#undef QUARVEL_FUZZ_TARGET
};

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Number of inputs replayed, or -1 when the folder holds none.
long replay(const Target& target, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> inputs;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) inputs.push_back(it->path());
  if (error || inputs.empty()) return -1;
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    const std::vector<std::uint8_t> bytes = read_all(path);
    // A pointer that is never null, as libFuzzer passes it for empty inputs too.
    static const std::uint8_t empty = 0;
    target.one_input(bytes.empty() ? &empty : bytes.data(), bytes.size());
  }
  return static_cast<long>(inputs.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarvel_replay CORPUS_ROOT [TARGET...]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::vector<const Target*> chosen;
  for (int i = 2; i < argc; ++i) {
    const auto* found = std::find_if(std::begin(TARGETS), std::end(TARGETS),
                                     [&](const Target& t) { return std::strcmp(t.name, argv[i]) == 0; });
    if (found == std::end(TARGETS)) {
      std::fprintf(stderr, "no such target: %s\n", argv[i]);
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty())
    for (const Target& t : TARGETS) chosen.push_back(&t);

  for (const Target* target : chosen) {
    const long count = replay(*target, root / target->name);
    if (count < 0) {
      std::fprintf(stderr, "no inputs to replay in %s\n", (root / target->name).string().c_str());
      return 2;
    }
    std::printf("%s: replayed %ld inputs\n", target->name, count);
  }
  return 0;
}
