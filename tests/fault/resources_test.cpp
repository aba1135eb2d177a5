// Thousands of open/list/extract/close cycles through the built plug-in, loaded
// as the host loads it, with failed opens and failed extractions among them:
// afterwards no descriptor, mapping or heap block may be left that was not
// there before. Counts come from /proc/self and mallinfo2.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_archives.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::test {
namespace {

using fixture::Bytes;
using fixture::Record;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;  // the sanitizer's allocator and its own mappings
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Below one heap block per cycle, so any per-cycle leak shows.
constexpr std::size_t HEAP_SLACK = 16 * 1024;

struct Snapshot {
  std::size_t descriptors = 0;
  std::size_t mappings = 0;
  std::size_t archive_mappings = 0;  // mappings of files below the scratch folder
  std::size_t heap = 0;
};

Snapshot take_snapshot(const std::filesystem::path& scratch) {
  Snapshot s;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++s.descriptors;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    ++s.mappings;
    if (line.find(scratch.string()) != std::string::npos) ++s.archive_mappings;
  }
  const struct mallinfo2 info = ::mallinfo2();
  s.heap = info.uordblks + info.hblkhd;
  return s;
}

std::size_t rounds() {
  const char* value = std::getenv("QUARVEL_FAULT_ROUNDS");
  return value != nullptr ? std::strtoul(value, nullptr, 10) : 300;
}

// Every seventh report asks to stop, so aborted extractions take part too.
int WCX_API report(char*, int) {
  static unsigned calls = 0;
  return ++calls % 7 == 0 ? 0 : 1;
}

class Cycles : public ::testing::Test {
 protected:
  Cycles() : plugin_(plugin()) {
    std::filesystem::create_directories(folder_.path() / "out");
    for (const auto variant : {ScrambleVariant::Plain, ScrambleVariant::ScrambledA, ScrambleVariant::ScrambledB}) {
      fixture::ArchiveOptions options;
      options.variant = variant;
      const auto built = fixture::build_archive(sample_entries(static_cast<std::uint32_t>(variant) + 1), options);
      archives_.push_back(folder_.put("variant" + std::to_string(static_cast<int>(variant)) + ".db", built.bytes));
    }
    // Extractions that fail: a region past the end, a straddling one, LZO garbage.
    const Bytes data = fixture::asset_data(300, 5);
    const std::vector<Record> records = {{"past_end", 50, 50, 0, 100000, {}},
                                         {"straddles_end", 200, 200, 0, DATA_START + 250, {}},
                                         {"bad_lzo", 400, 40, 0, DATA_START, {}},
                                         {"fine", 100, 100, 0, DATA_START + 10, {}}};
    archives_.push_back(folder_.put("bad_entries.db", archive_with_records(data, records)));
    // Opens that fail: no table, no file.
    archives_.push_back(folder_.put("garbage.db", fixture::asset_data(5000, 9)));
    archives_.push_back((folder_.path() / "missing.db").string());
  }

  // One open, list, extract, close of every archive; counts each result.
  void cycle() {
    for (const std::string& path : archives_) {
      int open_result = 0;
      HANDLE_WCX handle = plugin_.open(path, host::PK_OM_EXTRACT, &open_result);
      if (handle == nullptr) {
        ++results_[-open_result];
        continue;
      }
      plugin_.SetProcessDataProc(handle, report);
      tHeaderData header;
      for (int entry = 0; plugin_.ReadHeader(handle, &header) == 0; ++entry) {
        // Every third extraction goes to a folder that does not exist.
        std::string dest = (folder_.path() / (entry % 3 == 2 ? "no-such-folder/" : "out/")).string();
        char dest_name[] = "entry";
        // Truncating a file that has data makes the file system flush it on close.
        std::filesystem::remove(dest + dest_name);
        ++results_[plugin_.ProcessFile(handle, host::PK_EXTRACT, dest.data(), dest_name)];
      }
      plugin_.CloseArchive(handle);
    }
  }

  ScratchFolder folder_;
  const tools::WcxPlugin& plugin_;
  std::vector<std::string> archives_;
  std::map<int, std::size_t> results_;  // extraction results; failed opens negated
};

TEST_F(Cycles, LeaveNoDescriptorMappingOrHeapBehind) {
  cycle();  // first use: lazy initialisation inside the plug-in and the C library
  const Snapshot before = take_snapshot(folder_.path());
  const std::size_t count = rounds();
  for (std::size_t i = 0; i < count; ++i) cycle();
  const Snapshot after = take_snapshot(folder_.path());

  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.archive_mappings, 0u);
  if (!SANITIZED) {
    EXPECT_EQ(after.mappings, before.mappings);
    EXPECT_LE(after.heap, before.heap + HEAP_SLACK) << "heap grew from " << before.heap << " to " << after.heap;
  }

  // The cycles took every path they were meant to take.
  EXPECT_GT(results_[0], 0u);
  EXPECT_GT(results_[host::E_EREAD], 0u);     // region past the end of the file
  EXPECT_GT(results_[host::E_BAD_DATA], 0u);  // LZO garbage
  EXPECT_GT(results_[host::E_ECREATE], 0u);
  EXPECT_GT(results_[host::E_EABORTED], 0u);
  EXPECT_EQ(results_[-host::E_BAD_DATA], 2 * (count + 1));  // garbage and missing file
  std::size_t opens = 0;
  for (const auto& [code, n] : results_) opens += n;
  RecordProperty("calls", std::to_string(opens));
}

}  // namespace
}  // namespace quarvel::test
