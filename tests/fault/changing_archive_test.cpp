// The archive file changes between OpenArchive and ProcessFile, or while an
// entry is read: deleted, cut, grown, rewritten (with its time set back),
// replaced by another file; and tables whose entries lie past the end of the
// file. Each extraction must end in an error code without handing on bytes
// that are not there or that the listing did not come from, create no
// destination, report nothing, and leave the handle usable.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "access/entry_reader.h"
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

// The same archive with every data byte inverted: the same size, table and
// names, other bytes.
Bytes other_version(const Bytes& original) {
  const fixture::BuiltArchive built = fixture::build_archive(entries());
  Bytes other = original;
  for (const Record& r : built.records)
    for (std::uint32_t i = 0; i < r.compressed_size; ++i) other[r.offset + i] ^= std::byte{0xFF};
  return other;
}

void write_at(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Change {
  const char* name;
  void (*apply)(const ScratchFolder& folder, const std::string& archive, const Bytes& original);
  // The file that was opened itself changes, rather than what its name
  // refers to: a reader holding it open sees the change.
  bool in_place = false;
};

// Each change makes the file at the archive's path another file or another
// version of it; an extraction must then fail as for an archive that cannot
// be reopened, whatever bytes the path now offers, and whatever a user did to
// the times a file shows.
const Change CHANGES[] = {
    {"deleted", [](const ScratchFolder&, const std::string& archive, const Bytes&) { fs::remove(archive); }},
    {"renamed_over_by_a_short_archive",
     [](const ScratchFolder& folder, const std::string& archive, const Bytes&) {
       const auto other = fixture::build_archive(std::vector<fixture::Entry>{{"x", Bytes(10), false, {}}});
       fs::rename(folder.put("other.db", other.bytes), archive);
     }},
    // The same names and sizes with other bytes and the listed time of last
    // write: only the file's identity tells.
    {"renamed_over_by_a_copy_with_the_time_set_back",
     [](const ScratchFolder& folder, const std::string& archive, const Bytes& original) {
       const std::string other = folder.put("other.db", other_version(original));
       fs::last_write_time(other, fs::last_write_time(archive));
       fs::rename(other, archive);
     }},
    {"rewritten_in_place_with_other_bytes",
     [](const ScratchFolder&, const std::string& archive, const Bytes& original) {
       write_at(archive, 0, other_version(original));
     },
     true},
    // Same file, size and time of last write: only the change time tells.
    {"rewritten_in_place_with_the_time_set_back",
     [](const ScratchFolder&, const std::string& archive, const Bytes& original) {
       const auto listed_time = fs::last_write_time(archive);
       write_at(archive, 0, other_version(original));
       fs::last_write_time(archive, listed_time);
     },
     true},
    {"cut_to_nothing",
     [](const ScratchFolder&, const std::string& archive, const Bytes&) { fs::resize_file(archive, 0); }, true},
    {"cut_to_its_first_kilobyte",
     [](const ScratchFolder&, const std::string& archive, const Bytes&) { fs::resize_file(archive, 1024); }, true},
    {"grown",
     [](const ScratchFolder&, const std::string& archive, const Bytes&) {
       fs::resize_file(archive, fs::file_size(archive) + 1);
     },
     true},
    // Not a file that can be opened, as on Windows.
    {"replaced_by_a_folder",
     [](const ScratchFolder&, const std::string& archive, const Bytes&) {
       fs::remove(archive);
       fs::create_directory(archive);
     }},
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<Change>& tested) { return tested.param.name; }

int reports = 0;
int WCX_API count_reports(char*, int) {
  ++reports;
  return 1;
}

// What the read hook does: the change under test, applied once.
std::function<void()> during_read;
void run_during_read() {
  if (during_read) std::exchange(during_read, nullptr)();
}

class ChangedArchive : public ::testing::TestWithParam<Change> {
 protected:
  ChangedArchive() : plugin_(linked_plugin()) {
    original_ = fixture::build_archive(entries()).bytes;
    archive_ = folder_.put("archive.db", original_);
    fs::create_directories(folder_.path() / "out");
    reports = 0;
  }
  ~ChangedArchive() override {
    set_read_hook(nullptr);
    during_read = nullptr;
  }

  // Opens the archive as `opened_as`, steps to the entry at `position` and
  // extracts it with `change` made between the calls or during the read.
  int extract_changed(const std::string& opened_as, std::size_t position, bool during) {
    handle_ = plugin_.open(opened_as, host::PK_OM_EXTRACT);
    if (handle_ == nullptr) return -1;
    plugin_.SetProcessDataProc(handle_, count_reports);
    tHeaderData header;
    for (std::size_t i = 0; i <= position; ++i) EXPECT_EQ(plugin_.ReadHeader(handle_, &header), 0);
    const auto change = [this] { GetParam().apply(folder_, archive_, original_); };
    if (during) {
      during_read = change;
      set_read_hook(run_during_read);
    } else {
      change();
    }
    dest_name_ = entries()[position].name;
    const int result = plugin_.ProcessFile(handle_, host::PK_EXTRACT, dest_dir_.data(), dest_name_.data());
    EXPECT_EQ(during_read, nullptr) << "the archive was never read";
    return result;
  }
  std::string extracted() const { return dest_dir_ + dest_name_; }

  ScratchFolder folder_;
  const tools::WcxPlugin& plugin_;
  Bytes original_;
  std::string archive_;
  std::string dest_dir_ = (folder_.path() / "out").string() + "/";
  std::string dest_name_;
  HANDLE_WCX handle_ = nullptr;
};

// Changed between the listing and the extraction: the extraction and a test
// fail with the code for an archive that cannot be reopened, create nothing
// and report nothing; the listing goes on, and a new handle lists and
// extracts what the path holds now.
class ChangedBetweenCalls : public ChangedArchive {
 protected:
  void fails_and_the_handle_goes_on(const std::string& opened_as) {
    for (std::size_t position = 0; position < entries().size(); ++position) {
      SCOPED_TRACE(entries()[position].name);
      fs::remove_all(archive_);
      folder_.put("archive.db", original_);
      EXPECT_EQ(extract_changed(opened_as, position, false), host::E_EOPEN);
      EXPECT_FALSE(fs::exists(extracted()));
      EXPECT_EQ(plugin_.ProcessFile(handle_, host::PK_TEST, nullptr, nullptr), host::E_EOPEN);
      EXPECT_EQ(reports, 0);
      tHeaderData header;
      for (std::size_t i = position + 1; i < entries().size(); ++i) EXPECT_EQ(plugin_.ReadHeader(handle_, &header), 0);
      EXPECT_EQ(plugin_.ReadHeader(handle_, &header), host::E_END_ARCHIVE);
      EXPECT_EQ(plugin_.CloseArchive(handle_), 0);
    }
  }
};

TEST_P(ChangedBetweenCalls, ExtractionFailsAndTheHandleGoesOn) { fails_and_the_handle_goes_on(archive_); }

#ifndef _WIN32
// Opened by a name of a descriptor someone holds, as quarvel-host hands it
// over: no rename reaches that name, but a change to the file itself must
// still show.
class ChangedUnderHeldName : public ChangedBetweenCalls {};

TEST_P(ChangedUnderHeldName, ExtractionFailsAndTheHandleGoesOn) {
  const int held = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Each round puts a new file at the path; the held name follows the file
  // the round opened.
  for (std::size_t position = 0; position < entries().size(); ++position) {
    SCOPED_TRACE(entries()[position].name);
    EXPECT_EQ(extract_changed("/proc/self/fd/" + std::to_string(held), position, false), host::E_EOPEN);
    EXPECT_FALSE(fs::exists(extracted()));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(plugin_.CloseArchive(handle_), 0);
    write_at(archive_, 0, original_);
  }
  ::close(held);
}
#endif

// A new handle on the changed path is the path's new version: no table read
// from the listed one is handed to it, and a stored entry it extracts holds
// the bytes the path has now at the entry's place.
TEST_P(ChangedBetweenCalls, ANewHandleReadsTheNewVersion) {
  HANDLE_WCX listed = plugin_.open(archive_, host::PK_OM_EXTRACT);  // keeps the listed version's table alive
  ASSERT_NE(listed, nullptr);
  GetParam().apply(folder_, archive_, original_);
  HANDLE_WCX now = plugin_.open(archive_, host::PK_OM_EXTRACT);
  if (now != nullptr) {
    plugin_.SetProcessDataProc(now, count_reports);
    const Bytes now_bytes = read_file(archive_);
    const std::vector<Record> records = fixture::build_archive(entries()).records;
    tHeaderData header;
    while (plugin_.ReadHeader(now, &header) == 0) {
      std::string name = header.FileName;
      const auto record = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.name == name; });
      if (plugin_.ProcessFile(now, host::PK_EXTRACT, dest_dir_.data(), name.data()) != 0 ||
          record == records.end() || record->real_size != record->compressed_size)
        continue;
      const auto at = now_bytes.begin() + record->offset;
      EXPECT_EQ(read_file(dest_dir_ + name), Bytes(at, at + record->real_size)) << name;
    }
    plugin_.CloseArchive(now);
  }
  plugin_.CloseArchive(listed);
}

INSTANTIATE_TEST_SUITE_P(Archive, ChangedBetweenCalls, ::testing::ValuesIn(CHANGES), case_name);

#ifndef _WIN32
std::vector<Change> in_place_changes() {
  std::vector<Change> chosen;
  std::copy_if(std::begin(CHANGES), std::end(CHANGES), std::back_inserter(chosen),
               [](const Change& c) { return c.in_place; });
  return chosen;
}
INSTANTIATE_TEST_SUITE_P(Archive, ChangedUnderHeldName, ::testing::ValuesIn(in_place_changes()), case_name);

// Changed while the entry's bytes are read, after the check made before: the
// entry fails (15, nothing created, nothing reported). Even a file merely
// renamed over or deleted shows as changed (its link count, and so its change
// time, moved), though the bytes read were still the listed ones: a failure
// to retry rather than a doubt.
class ChangedDuringTheRead : public ChangedArchive {};

TEST_P(ChangedDuringTheRead, FailsTheEntry) {
  for (std::size_t position = 0; position < entries().size(); ++position) {
    SCOPED_TRACE(entries()[position].name);
    fs::remove_all(archive_);
    folder_.put("archive.db", original_);
    EXPECT_EQ(extract_changed(archive_, position, true), host::E_EOPEN);
    EXPECT_FALSE(fs::exists(extracted()));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(plugin_.CloseArchive(handle_), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Archive, ChangedDuringTheRead, ::testing::ValuesIn(CHANGES), case_name);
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
