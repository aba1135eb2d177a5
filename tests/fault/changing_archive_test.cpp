// The archive file changes between OpenArchive and ProcessFile: deleted,
// truncated, rewritten, replaced by another file; and tables whose entries lie
// past the end of the file. Each extraction must end in an error code without
// touching bytes that are not there or that the listing did not come from,
// create no destination, and leave the handle usable once the file is back.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_archives.h"
#include "tests/fault/plugin_calls.h"
#include "tests/support/fixture_writer.h"
#include "tools/common/go_on.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Record;

// Two entries: a stored one, then (in key order) an LZO one; 64 KiB each, so a
// cut in the middle of the file lands inside the data.
const std::vector<fixture::Entry>& entries() {
  static const std::vector<fixture::Entry> list = {
      {"a_stored.bin", fixture::asset_data(64 * 1024, 1), false, {}},
      {"b_packed.bin", fixture::asset_data(64 * 1024, 2), true, {}},
  };
  return list;
}

struct Change {
  const char* name;
  void (*apply)(const ScratchFolder& folder, const std::string& archive);
  bool in_place = false;  // the file itself changes, not what its name refers to
};

// Each change makes the file at the archive's path another file or another
// version of it; an extraction must then fail as for an archive that cannot
// be reopened, whatever bytes the path now offers.
const Change CHANGES[] = {
    {"deleted", [](const ScratchFolder&, const std::string& archive) { fs::remove(archive); }},
    {"truncated_to_nothing", [](const ScratchFolder&, const std::string& archive) { fs::resize_file(archive, 0); }, true},
    {"truncated_to_its_first_kilobyte",
     [](const ScratchFolder&, const std::string& archive) { fs::resize_file(archive, 1024); }, true},
    {"grown", [](const ScratchFolder&, const std::string& archive) {
       fs::resize_file(archive, fs::file_size(archive) + 1);
     }, true},
    {"rewritten_in_place_with_other_bytes",
     [](const ScratchFolder&, const std::string& archive) {
       std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
       file.seekp(100);
       file.write("other bytes", 11);
     }, true},
    {"replaced_by_a_short_archive",
     [](const ScratchFolder& folder, const std::string& archive) {
       const auto other = fixture::build_archive(std::vector<fixture::Entry>{{"x", Bytes(10), false, {}}});
       fs::rename(folder.put("other.db", other.bytes), archive);
     }},
    // The same names and sizes with other bytes: only the file's identity tells.
    {"replaced_by_a_copy_with_other_bytes",
     [](const ScratchFolder& folder, const std::string& archive) {
       std::vector<fixture::Entry> others = entries();
       for (auto& entry : others) std::reverse(entry.data.begin(), entry.data.end());
       const std::string other = folder.put("other.db", fixture::build_archive(others).bytes);
       fs::last_write_time(other, fs::last_write_time(archive));
       fs::rename(other, archive);
     }},
    // Not a file that can be opened, as on Windows.
    {"replaced_by_a_folder",
     [](const ScratchFolder&, const std::string& archive) {
       fs::remove(archive);
       fs::create_directory(archive);
     }},
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class ChangedUnderHandle : public ::testing::TestWithParam<Change> {
 protected:
  ChangedUnderHandle() : plugin_(linked_plugin()) {
    const auto built = fixture::build_archive(entries());
    original_ = built.bytes;
    archive_ = folder_.put("archive.db", original_);
    fs::create_directories(folder_.path() / "out");
  }

  ScratchFolder folder_;
  const tools::WcxPlugin& plugin_;
  Bytes original_;
  std::string archive_;

  void extraction_fails_with_a_code_and_the_handle_recovers(const std::string& opened_as);
};

TEST_P(ChangedUnderHandle, ExtractionFailsWithACodeAndTheHandleRecovers) {
  extraction_fails_with_a_code_and_the_handle_recovers(archive_);
}

#ifndef _WIN32
// Opened by a name of a descriptor someone holds, as quarvel-host hands it
// over: no rename reaches that name, but a change to the file itself must
// still show.
class ChangedUnderHeldName : public ChangedUnderHandle {};

TEST_P(ChangedUnderHeldName, ExtractionFailsWithACodeAndTheHandleRecovers) {
  const int held = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  extraction_fails_with_a_code_and_the_handle_recovers("/proc/self/fd/" + std::to_string(held));
  ::close(held);
}
#endif

void ChangedUnderHandle::extraction_fails_with_a_code_and_the_handle_recovers(const std::string& opened_as) {
  HANDLE_WCX handle = plugin_.open(opened_as, host::PK_OM_EXTRACT);
  ASSERT_NE(handle, nullptr);
  plugin_.SetProcessDataProc(handle, go_on);
  std::string dest_dir = (folder_.path() / "out").string() + "/";
  // A second name for the listed file, so that it can be put back as the very
  // file it was: same file, bytes and time of last write.
  const std::string kept = (folder_.path() / "kept.db").string();
  fs::create_hard_link(archive_, kept);
  const auto listed_time = fs::last_write_time(archive_);

  tHeaderData header;
  for (const auto& entry : entries()) {
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(plugin_.ReadHeader(handle, &header), 0);
    GetParam().apply(folder_, archive_);

    std::string dest_name = entry.name;
    for (const int operation : {host::PK_EXTRACT, host::PK_TEST}) {
      EXPECT_EQ(plugin_.ProcessFile(handle, operation, dest_dir.data(), dest_name.data()), host::E_EOPEN);
      EXPECT_FALSE(fs::exists(dest_dir + dest_name));
    }

    // Back in place, the same entry extracts in full.
    fs::remove_all(archive_);
    {
      std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
      file.write(reinterpret_cast<const char*>(original_.data()), static_cast<std::streamsize>(original_.size()));
    }
    fs::resize_file(kept, original_.size());
    fs::last_write_time(kept, listed_time);
    fs::create_hard_link(kept, archive_);
    ASSERT_EQ(plugin_.ProcessFile(handle, host::PK_EXTRACT, dest_dir.data(), dest_name.data()), 0);
    EXPECT_EQ(read_file(dest_dir + dest_name), entry.data);
  }
  EXPECT_EQ(plugin_.CloseArchive(handle), 0);
}

std::string case_name(const ::testing::TestParamInfo<Change>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(Archive, ChangedUnderHandle, ::testing::ValuesIn(CHANGES), case_name);

#ifndef _WIN32
std::vector<Change> in_place_changes() {
  std::vector<Change> chosen;
  std::copy_if(std::begin(CHANGES), std::end(CHANGES), std::back_inserter(chosen),
               [](const Change& c) { return c.in_place; });
  return chosen;
}
INSTANTIATE_TEST_SUITE_P(Archive, ChangedUnderHeldName, ::testing::ValuesIn(in_place_changes()), case_name);
#endif

// Tables that place an entry's region (partly) past the end of the file.
struct Region {
  const char* name;
  std::uint32_t offset;  // from the start of the file
  std::uint32_t compressed_size;
  std::uint32_t real_size;
  int expected;
};

constexpr std::uint32_t DATA_SIZE = 5000;

const Region REGIONS[] = {
    {"stored_far_past_the_end", 0x7FFFFFF0u, 100, 100, host::E_EREAD},
    {"stored_at_the_largest_offset", 0xFFFFFFFFu, 1, 1, host::E_EREAD},
    {"stored_size_past_4GiB_end", DATA_START, 0xFFFFFFFFu, 0xFFFFFFFFu, host::E_EREAD},
    {"stored_straddling_the_end", DATA_START + DATA_SIZE - 10, 4000, 4000, host::E_EREAD},
    {"compressed_past_the_end", 0x10000000u, 100, 1000, host::E_EREAD},
    {"compressed_straddling_the_end", DATA_START + DATA_SIZE - 10, 4000, 40000, host::E_EREAD},
    // Within the file the region is served, however odd.
    {"stored_ending_at_the_data_end", DATA_START + DATA_SIZE - 10, 10, 10, 0},
    {"empty_at_a_page_boundary", 4096, 0, 0, 0},
};

void PrintTo(const Region& r, std::ostream* os) { *os << r.name; }

class RegionPastTheEnd : public ::testing::TestWithParam<Region> {};

TEST_P(RegionPastTheEnd, FailsWithACode) {
  ScratchFolder folder;
  const Region& r = GetParam();
  const std::vector<Record> records = {{"entry", r.real_size, r.compressed_size, 0, r.offset, {}}};
  std::string archive = folder.put("archive.db", archive_with_records(fixture::asset_data(DATA_SIZE, 3), records));
  const tools::WcxPlugin& plugin = linked_plugin();
  HANDLE_WCX handle = plugin.open(archive, host::PK_OM_EXTRACT);
  ASSERT_NE(handle, nullptr);
  plugin.SetProcessDataProc(handle, go_on);
  tHeaderData header;
  ASSERT_EQ(plugin.ReadHeader(handle, &header), 0);
  std::string dest_dir = folder.path().string() + "/";
  char dest_name[] = "out";
  EXPECT_EQ(plugin.ProcessFile(handle, host::PK_EXTRACT, dest_dir.data(), dest_name), r.expected);
  EXPECT_EQ(fs::exists(dest_dir + dest_name), r.expected == 0);
  plugin.CloseArchive(handle);
}

INSTANTIATE_TEST_SUITE_P(Table, RegionPastTheEnd, ::testing::ValuesIn(REGIONS),
                         [](const ::testing::TestParamInfo<Region>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace quarvel::test
