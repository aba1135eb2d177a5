// quarvel-host extracting while folders inside the destination are swapped
// for links that lead out of it, as another local user could. Trusts the
// plug-in under test and the fixture writer; POSIX only (it makes links).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_under_test.h"
#include "tools/host/host_commands.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

constexpr int FOLDERS = 4;
constexpr int ENTRIES = 2000;
constexpr int SWAPS = 200000;  // the most; the swapper stops when the extraction ends
constexpr auto DEADLINE = std::chrono::seconds(60);

std::string folder_name(int i) { return std::string("f").append(std::to_string(i)); }

// Swaps dest/fN for a link to `elsewhere` and back, one folder after another,
// until `done`, SWAPS swaps or the deadline; leaves every folder in place.
void swap_folders(const fs::path& dest, const fs::path& elsewhere, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  for (int swap = 0; swap < SWAPS && !done.load() && std::chrono::steady_clock::now() < deadline; ++swap) {
    const fs::path folder = dest / folder_name(swap % FOLDERS);
    const fs::path aside = dest / (folder_name(swap % FOLDERS) + ".orig");
    if (::rename(folder.c_str(), aside.c_str()) != 0) continue;
    if (::symlink(elsewhere.c_str(), folder.c_str()) == 0) {
      std::this_thread::yield();
      ::unlink(folder.c_str());
    }
    ::rename(aside.c_str(), folder.c_str());
  }
}

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) found.push_back(e.path());
  return found;
}

class HostRaceTest : public ScratchTest {};

// Fixture: many small entries in a few folders, extracted by eight workers
// while those folders keep turning into links to a sibling folder. An entry
// may fail; nothing may land in the sibling.
TEST_F(HostRaceTest, FoldersSwappedForLinksDuringExtractionKeepFilesInside) {
  const fs::path dest = dir_ / "dest";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::vector<fx::Entry> entries;
  for (int i = 0; i < ENTRIES; ++i) {
    fs::create_directories(dest / folder_name(i % FOLDERS));
    entries.push_back({folder_name(i % FOLDERS) + "\\file" + std::to_string(i) + ".bin",
                       fx::asset_data(512, static_cast<std::uint32_t>(i)), false, {}});
  }
  const std::string archive = write_archive(entries);

  std::atomic<bool> done = false;
  std::thread swapper(swap_folders, dest, elsewhere, std::cref(done));
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--plugin", plugin_path(), "extract", "-j", "8", archive, "-C", dest.string()};
  const int status = tools::run_host(args, {out, err, false});
  done = true;
  swapper.join();

  EXPECT_TRUE(status == 0 || status == 1) << err.str();
  EXPECT_EQ(files_under(elsewhere), std::vector<fs::path>{});
}

}  // namespace
}  // namespace quarvel::test
