// Fuzz target for the whole open path as the host drives it: the input is an
// archive file, opened, listed and extracted through the plug-in's own exports
// (linked in), then closed. Checks what the host relies on: known result codes,
// and extracted bytes that are exactly the archive's own for a stored entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "access/db_archive.h"
#include "fuzz/scratch.h"
#include "plugin/exports.h"
#include "plugin/host_records.h"
#include "tools/common/go_on.h"

using namespace quarvel::host;


namespace {

// Extracting is the slow part; a table of thousands of entries is listed whole
// but only this many entries are written out per input.
constexpr int MAX_EXTRACTIONS = 64;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::string path = quarvel::fuzz::write_scratch("archive.db", input);
  std::string dest_dir = quarvel::fuzz::scratch_dir();
  char dest_name[] = "extracted";
  const std::string dest = dest_dir + dest_name;

  tOpenArchiveData open{};
  open.ArcName = path.data();
  HANDLE_WCX handle = OpenArchive(&open);
  if (handle == nullptr) {
    check(open.OpenResult == E_BAD_DATA);
    return 0;
  }
  SetProcessDataProc(handle, go_on);
  // The handle is the DbArchive itself; the checks below read its entry.
  const auto* archive = static_cast<const quarvel::DbArchive*>(handle);

  int extractions = 0;
  std::size_t listed = 0;
  for (;;) {
    tHeaderData header;
    const int rc = ReadHeader(handle, &header);
    if (rc == E_END_ARCHIVE) break;
    check(rc == 0);  // names are at most 244 bytes and the path is short
    ++listed;
    if (extractions++ >= MAX_EXTRACTIONS) continue;

    std::error_code ignored;
    std::filesystem::remove(dest, ignored);
    const int result = ProcessFile(handle, PK_EXTRACT, dest_dir.data(), dest_name);
    std::error_code missing;
    const std::uintmax_t written_size = std::filesystem::file_size(dest, missing);
    const bool written = !missing;
    switch (result) {
      case 0: {
        const quarvel::TableEntry& entry = archive->current_entry();
        check(written && written_size == entry.real_size);
        if (!entry.compressed && entry.real_size != 0) {
          const std::vector<std::uint8_t> out = read_file(dest);
          check(std::memcmp(out.data(), data + entry.offset, entry.real_size) == 0);
        }
        break;
      }
      case E_NO_MEMORY:
      case E_BAD_DATA:
      case E_EOPEN:
      case E_EREAD:
        check(!written);  // a failed view never creates the destination
        break;
      default:
        std::abort();
    }
  }
  check(listed == archive->table().size());
  // The listing rewinds after its end: the next call returns the first entry again.
  tHeaderData header;
  check(ReadHeader(handle, &header) == (listed == 0 ? E_END_ARCHIVE : 0));
  check(CloseArchive(handle) == 0);
  return 0;
}
