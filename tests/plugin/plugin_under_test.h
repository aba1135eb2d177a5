// Shared by the plug-in tests: the loaded plug-in (found through the path the
// build passes in), the header values this build's host expects, scratch
// folders, archives written with the fixture writer, and the few helpers that
// only some systems can offer (/dev/full, counting open descriptors).
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "names/host_convention.h"
#include "plugin/host_records.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/scratch_folder.h"

namespace quarvel::test {

// What this build's host reads in a header record: host_convention's values
// (whose literals tests/archive pins) and the record's size.
struct HostExpectations {
  int file_time;
  int folder_attr;
  int file_attr;
  std::size_t header_size;
  char separator;
};
const HostExpectations& expected_host();

// A table name as the listing of this build shows it.
using host_convention::listed_form;

// A fresh folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes an archive of these entries into the scratch folder.
  std::string write_archive(std::span<const fixture::Entry> entries, const std::string& file_name = "test.db",
                            const fixture::ArchiveOptions& options = {});
  std::string write_bytes(std::span<const std::byte> bytes, const std::string& file_name);

  std::optional<ScratchFolder> scratch_;
  std::filesystem::path dir_;  // scratch_'s
};

// quarvel-host run inside the test program. The 32-bit Windows build skips
// these: since this stop its in-process runs die or hang at random under
// 32-bit Wine and qemu (a call to address 0 in a worker thread, cause not yet
// found); that build's quarvel-host is not shipped, and its plug-in tests run.
class InProcessHostTest : public ScratchTest {
 protected:
  void SetUp() override;
};

// Reads headers until the given table name is current, rewinding once; false
// when the archive has no such entry.
bool seek_entry(HANDLE_WCX handle, std::string_view table_name);
// Reads headers until the listing answers the end, which rewinds it.
void rewind_listing(HANDLE_WCX handle);

// Records every progress report; answers with `answer`.
struct ProgressLog {
  struct Report {
    std::string file_name;
    int size;
  };
  std::vector<Report> reports;
  int answer = 1;
};
ProgressLog& progress_log();  // cleared by reset_progress_log
void reset_progress_log(int answer = 1);
extern "C" int WCX_API log_progress(char* file_name, int size);
extern "C" int WCX_API log_progress_second(char* file_name, int size);
extern int second_callback_calls;

using fixture::read_file;

// A device whose writes fail for lack of space, where the system has one.
std::optional<std::string> full_device();
// Number of open file descriptors of this process, where it can be counted.
std::optional<std::size_t> open_descriptor_count();

}  // namespace quarvel::test
