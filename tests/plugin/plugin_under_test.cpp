// Helpers shared by the plug-in tests. Trusts the fixture writer for archive
// bytes and the loader for the exports.
#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {

namespace fs = std::filesystem;

const HostExpectations& expected_host() {
  using namespace host_convention;
  // The record's size is the ABI's: a packed 576 bytes on Linux, aligned on Windows.
#if defined(_WIN32)
  constexpr std::size_t HEADER_SIZE = sizeof(void*) == 8 ? 584u : 572u;
#else
  constexpr std::size_t HEADER_SIZE = 576u;
#endif
  // Built once, on the first call, from host_convention's values and this build's HEADER_SIZE;
  // every caller gets the same record by reference.
  static const HostExpectations host{FILE_TIME, ATTR_FOLDER, ATTR_FILE, HEADER_SIZE, SEPARATOR};
  return host;
}

void ScratchTest::SetUp() {
  // Each test gets a fresh folder, and dir_ keeps its path for building destinations.
  scratch_.emplace();
  dir_ = scratch_->path();
}

// Destroying the ScratchFolder removes the folder with whatever the test left in it.
void ScratchTest::TearDown() { scratch_.reset(); }

void InProcessHostTest::SetUp() {
#if defined(_WIN32) && !defined(_WIN64)
  GTEST_SKIP() << "skipped: in-process runs of quarvel-host die at random under 32-bit Wine and qemu (being "
                  "looked into); the 64-bit build runs them";
#endif
  ScratchTest::SetUp();
}

std::string ScratchTest::write_archive(std::span<const fixture::Entry> entries, const std::string& file_name,
                                       const fixture::ArchiveOptions& options) {
  return write_bytes(fixture::build_archive(entries, options).bytes, file_name);
}

std::string ScratchTest::write_bytes(std::span<const std::byte> bytes, const std::string& file_name) {
  return scratch_->put(file_name, bytes);
}

bool seek_entry(HANDLE_WCX handle, std::string_view table_name) {
  // Two passes: the listing rewinds after its end.
  const std::string wanted = listed_form(table_name);
  // With entries a, b, c and the listing just past b, pass one reads c and then the end; pass two
  // reads a and finds b.
  for (int pass = 0; pass < 2; ++pass) {
    tHeaderData header{};
    while (plugin().ReadHeader(handle, &header) == 0) {
      if (wanted == header.FileName) return true;
      // Skipping advances to the next header without extracting the one that did not match.
      plugin().ProcessFile(handle, host::PK_SKIP, nullptr, nullptr);
    }
  }
  return false;
}

void rewind_listing(HANDLE_WCX handle) {
  tHeaderData header{};
  while (plugin().ReadHeader(handle, &header) == 0) plugin().ProcessFile(handle, host::PK_SKIP, nullptr, nullptr);
}

namespace {
ProgressLog recorded;
}

int second_callback_calls = 0;

ProgressLog& progress_log() { return recorded; }

void reset_progress_log(int answer) {
  // Clears the reports and zeroes second_callback_calls, so a test sees only its own calls.
  recorded = ProgressLog{};
  recorded.answer = answer;
  second_callback_calls = 0;
}

extern "C" int WCX_API log_progress(char* file_name, int size) {
  // A null name is kept as "(null)", so the entry can still be compared.
  recorded.reports.push_back({file_name != nullptr ? file_name : "(null)", size});
  // The plug-in gets whatever answer reset_progress_log last set.
  return recorded.answer;
}

extern "C" int WCX_API log_progress_second(char*, int) {
  ++second_callback_calls;
  // Only counts its calls; it always answers 1.
  return 1;
}

}  // namespace quarvel::test
