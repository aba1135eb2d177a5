// Peak heap use of opening forged archives, and of extracting an entry, against
// the size of the archive file, and peak resident memory of extractions and
// views, which must not grow with the entry's stream. Every block the archive code asks for is counted by
// allocation_meter.cpp. The forged fields are named by each case.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/db_archive.h"
#include "access/entry_view.h"
#include "archive/format_error.h"
#include "plugin/entry_operations.h"
#include "tests/fault/allocation_meter.h"
#include "tests/fault/fault_archives.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::test {
namespace {

using fixture::Bytes;
using fixture::Record;

// Opening holds the table chunk (1x), the decoded table (at most 48 bytes per
// chunk byte, in a vector that grows by doubling from 5x), the bookkeeping of
// every record (up to one per 18 decoded bytes) and the table's nodes; reading
// the file costs a fixed stream buffer. The worst case built below is ~150x.
constexpr double OPEN_BYTES_PER_FILE_BYTE = 200;
// An LZO1X entry decodes to at most 255 bytes per stored byte.
constexpr double EXTRACT_BYTES_PER_FILE_BYTE = 256;
constexpr std::size_t FIXED_OVERHEAD = 64 * 1024;

Bytes table_chunk(const Bytes& payload) {
  fixture::ChunkWriter writer;
  writer.chunk(1, payload);
  return writer.bytes();
}

Bytes plain_payload(const std::vector<Record>& records) {
  return fixture::table_payload(fixture::encode_records(records), ScrambleVariant::Plain);
}

std::vector<Record> three_records() {
  return {{"a.dds", 10, 10, 0, 0, {}}, {"b.dds", 20, 20, 0, 0, {}}, {"c.dds", 30, 5, 0, 0, {}}};
}

void set_unpacked_size(Bytes& payload, std::uint32_t value) {
  Bytes word;
  fixture::put_u32le(word, value);
  std::copy(word.begin(), word.end(), payload.begin());
}

struct OpenCase {
  const char* name;
  Bytes (*build)();
  bool opens;
};

const OpenCase OPEN_CASES[] = {
    {"unpacked_size_forged_to_4GiB",
     [] {
       Bytes payload = plain_payload(three_records());
       set_unpacked_size(payload, 0xFFFFFFFFu);
       return table_chunk(payload);
     },
     false},
    {"unpacked_size_at_what_the_bits_could_reach",
     [] {
       Bytes payload = plain_payload(three_records());
       set_unpacked_size(payload, static_cast<std::uint32_t>(48 * (payload.size() - 4)));
       return table_chunk(payload);
     },
     false},
    {"table_chunk_size_beyond_the_file",
     [] {
       fixture::ChunkWriter writer;
       writer.header(1, 0x7FFFFFF0u).raw(plain_payload(three_records()));
       return writer.bytes();
     },
     false},
    {"table_chunk_size_negative",
     [] {
       fixture::ChunkWriter writer;
       writer.header(1, 0xFFFFFF00u).raw(plain_payload(three_records()));
       return writer.bytes();
     },
     false},
    {"skipped_chunk_claims_2GiB",
     [] {
       fixture::ChunkWriter writer;
       writer.header(5, 0x7FFFFFFFu).chunk(1, plain_payload(three_records()));
       return writer.bytes();
     },
     false},
    // The most output per input bit: 60-byte matches one position back.
    {"table_of_spaces_decodes_48_times_its_size",
     [] {
       const Bytes spaces(4u << 20, std::byte{' '});
       Bytes payload;
       fixture::put_u32le(payload, static_cast<std::uint32_t>(spaces.size()));
       const Bytes stream = fixture::lzhuf_encode(spaces);
       payload.insert(payload.end(), stream.begin(), stream.end());
       return table_chunk(payload);
     },
     false},
    {"one_record_repeated",
     [] { return table_chunk(plain_payload(std::vector<Record>(150000, {"x", 1, 1, 0, 0, {}}))); },
     true},
    // The shortest record there is, over and over: the most records per decoded byte.
    {"empty_name_repeated",
     [] { return table_chunk(plain_payload(std::vector<Record>(200000, {"", 1, 1, 0, 0, {}}))); },
     true},
    // Many nodes and long names from a table whose records repeat but for two bytes.
    {"distinct_names_of_244_bytes",
     [] {
       std::vector<Record> records;
       for (unsigned i = 0; i < 4000; ++i) {
         std::string name(242, 'n');
         name += static_cast<char>('a' + i / 160);
         name += static_cast<char>(0x80 + i % 160);
         records.push_back({name, 1, 1, 0, 0, {}});
       }
       return table_chunk(plain_payload(records));
     },
     true},
    {"distinct_short_names",
     [] {
       std::vector<Record> records;
       for (unsigned i = 0; i < 40000; ++i) {
         std::string name = "n";
         name += static_cast<char>(0x80 + i / 256 % 128);
         name += static_cast<char>(i % 256);
         records.push_back({name, 1, 1, 0, 0, {}});
       }
       return table_chunk(plain_payload(records));
     },
     true},
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenPeak : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenPeak, StaysWithinAFixedMultipleOfTheFile) {
  ScratchFolder folder;
  const Bytes bytes = GetParam().build();
  const std::string path = folder.put("forged.db", bytes);

  const std::size_t before = bytes_in_use();
  reset_peak();
  {
    const auto archive = open_db_archive(path);
    EXPECT_EQ(archive != nullptr, GetParam().opens);
  }
  const std::size_t peak = peak_bytes_in_use() - before;
  EXPECT_EQ(bytes_in_use(), before);

  const double ratio = static_cast<double>(peak) / static_cast<double>(bytes.size());
  std::printf("[ peak     ] %s: %zu bytes allocated at most for a file of %zu bytes (%.1fx)\n",
              GetParam().name, peak, bytes.size(), ratio);
  RecordProperty("peak_bytes", std::to_string(peak));
  RecordProperty("file_bytes", std::to_string(bytes.size()));
  EXPECT_LE(peak, OPEN_BYTES_PER_FILE_BYTE * static_cast<double>(bytes.size()) + FIXED_OVERHEAD);
}

INSTANTIATE_TEST_SUITE_P(Forged, OpenPeak, ::testing::ValuesIn(OPEN_CASES),
                         [](const ::testing::TestParamInfo<OpenCase>& tested) { return std::string(tested.param.name); });

// The largest extraction buffer an archive can ask for: an LZO1X entry of zeros,
// which decodes to about 225 times its stored size, and the same entry with a
// real size forged far beyond what its bytes can give. (Below 2 MiB: larger
// buffers are mapped directly on Linux, out of the heap's sight.)
TEST(ExtractPeak, StaysWithinWhatLzoCanExpandTo) {
  ScratchFolder folder;
  const std::vector<fixture::Entry> entries = {{"zeros.bin", Bytes(1u << 20), true, {}}};
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  const std::string path = folder.put("bomb.db", built.bytes);
  const auto archive = open_db_archive(path);
  ASSERT_NE(archive, nullptr);
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(path));

  const std::size_t before = bytes_in_use();
  reset_peak();
  {
    const EntryView view = make_entry_view(file, *archive->table().find("zeros.bin"));
    EXPECT_EQ(view.real_size(), 1u << 20);
  }
  const std::size_t peak = peak_bytes_in_use() - before;
  std::printf("[ peak     ] lzo_entry_of_zeros: %zu bytes allocated at most for a file of %zu bytes (%.1fx)\n",
              peak, built.bytes.size(), static_cast<double>(peak) / static_cast<double>(built.bytes.size()));
  EXPECT_LE(peak, EXTRACT_BYTES_PER_FILE_BYTE * static_cast<double>(built.bytes.size()) + FIXED_OVERHEAD);

  // Beyond 255 bytes per stored byte nothing is allocated for the output at all.
  TableEntry forged = *archive->table().find("zeros.bin");
  forged.real_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      0xFFFFFFFFu, std::uint64_t{forged.compressed_size} * 255 + 1));
  reset_peak();
  EXPECT_THROW(make_entry_view(file, forged), FormatError);
  EXPECT_LT(peak_bytes_in_use() - before, FIXED_OVERHEAD);
}

// Resident memory of this process: the high-water mark is reset through
// /proc, so what a step touches shows even when the heap never sees it (large
// buffers are mapped directly). Linux only.
class ResidentPeak {
 public:
  // False when this system cannot reset the mark.
  static bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
  }
  static std::size_t current() { return status_kib("VmRSS:") * 1024; }
  static std::size_t peak() { return status_kib("VmHWM:") * 1024; }

 private:
  static std::size_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
    return 0;
  }
};

// What an extraction or a failing view may make resident, whatever the size
// of the entry's stream: the stream's buffer of 512 KiB, the 4 MiB window the
// output passes through, and some slack.
constexpr std::size_t FIXED_RESIDENT = 8u << 20;

// AddressSanitizer keeps a shadow byte for every eight bytes touched: its own
// resident memory, not the program's.
constexpr std::size_t sanitizer_shadow([[maybe_unused]] std::size_t touched) {
#if defined(__SANITIZE_ADDRESS__)
  return touched / 8;
#else
  return 0;
#endif
}

struct ExtractionCase {
  const char* name;
  std::uint32_t real_size;
  bool valid;  // the region holds lzo_zeros_stream(real_size); else a sparse run of zeros
  bool view;   // made into an EntryView; else extracted
};

void PrintTo(const ExtractionCase& c, std::ostream* os) { *os << c.name; }

// One compressed record in a Plain archive whose real size claims gigabytes,
// with a stream of 16 MiB. A failing stream must fail before anything of the
// claimed size is resident; a valid one passes through a window; both read
// their stream a buffer at a time, so neither may make more than those
// buffers resident. The valid entry is written to the null device: the bytes
// reach a file as they would anywhere, without gigabytes of disk.
class ClaimedGigabytes : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(ClaimedGigabytes, StaysWithinFixedBuffers) {
  constexpr std::uint32_t OFFSET = 4096;
  const ExtractionCase& c = GetParam();
  const Bytes stream = c.valid ? fixture::lzo_zeros_stream(c.real_size) : Bytes{};
  const std::uint32_t compressed_size = c.valid ? static_cast<std::uint32_t>(stream.size()) : 16843010;
  ScratchFolder folder;
  const std::vector<Record> records = {{"big", c.real_size, compressed_size, 0, OFFSET, {}}};
  const std::string path = folder.put("claim.db", table_chunk(plain_payload(records)));
  std::filesystem::resize_file(path, std::uint64_t{OFFSET} + compressed_size);
  if (c.valid) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(OFFSET);
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  const auto archive = open_db_archive(path);
  ASSERT_NE(archive, nullptr);
  const TableEntry entry = *archive->table().find("big");
  const std::string destination = c.valid ? "/dev/null" : (folder.path() / "big").string();

  if (!ResidentPeak::reset()) GTEST_SKIP() << "skipped: the resident high-water mark cannot be reset here (/proc/self/clear_refs)";
  const std::size_t before = ResidentPeak::current();
  const auto outcome = [&]() -> std::optional<Fault> {
    try {
      platform::ArchiveFile fresh;
      const platform::ArchiveFile& file = archive->checked_file(fresh);
      if (c.view) {
        ADD_FAILURE() << "a view of " << make_entry_view(file, entry).real_size() << " bytes was made";
      } else {
        EXPECT_EQ(plugin::extract_entry(file, entry, destination), platform::WriteStatus::ok);
      }
    } catch (const FormatError& e) {
      return e.fault();
    }
    return std::nullopt;
  }();
  const std::size_t peak = ResidentPeak::peak() - std::min(before, ResidentPeak::peak());
  if (c.valid) {
    EXPECT_EQ(outcome, std::nullopt);
  } else {
    EXPECT_EQ(outcome, Fault::bad_compressed_data);
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  std::printf("[ resident ] %s: %zu bytes resident at most for a region of %u bytes\n", c.name, peak,
              compressed_size);
  RecordProperty("peak_resident_bytes", std::to_string(peak));
  EXPECT_LE(peak, FIXED_RESIDENT + sanitizer_shadow(FIXED_RESIDENT));
}

INSTANTIATE_TEST_SUITE_P(Forged, ClaimedGigabytes,
                         ::testing::Values(ExtractionCase{"failing_real_size_1GiB", 1u << 30, false, false},
                                           ExtractionCase{"failing_real_size_4GiB", 0xFFFFFFFFu, false, false},
                                           ExtractionCase{"valid_real_size_4GiB", 0xFFFFFFFFu, true, false},
                                           ExtractionCase{"view_failing_real_size_1GiB", 1u << 30, false, true},
                                           ExtractionCase{"view_failing_real_size_4GiB", 0xFFFFFFFFu, false, true}),
                         [](const ::testing::TestParamInfo<ExtractionCase>& tested) {
                           return std::string(tested.param.name);
                         });

// Tables of one record repeated by 60-byte matches: a stream decodes to about
// 48 times its size. Opening keeps to the table chunk and a fixed decode
// window, whatever the table declares: one past what a chunk may declare is
// refused before it is decoded, one within it is listed as it is decoded,
// never held whole.
struct RepeatedRecordCase {
  const char* name;
  std::uint32_t unpacked_size;
  std::size_t stream_bytes;  // at least; zero bytes behind the matches, which the decode never reaches
  bool opens;
};

const RepeatedRecordCase REPEATED_RECORD_CASES[] = {
    {"64_MiB_from_a_stream_48_times_smaller", 64u << 20, 0, false},
    {"16_MiB_from_a_stream_48_times_smaller", 16u << 20, 0, true},
    {"32_MiB_from_a_stream_8_times_smaller", 32u << 20, 4u << 20, true},
};

void PrintTo(const RepeatedRecordCase& c, std::ostream* os) { *os << c.name; }

class RepeatedRecordPeak : public ::testing::TestWithParam<RepeatedRecordCase> {};

TEST_P(RepeatedRecordPeak, StaysNearTheChunk) {
  const RepeatedRecordCase& c = GetParam();
  // 30 bytes: whole records end every match, so a table that is decoded parses.
  const Bytes record = fixture::encode_records(std::vector<Record>{{"sky\\noon.dds", 7, 7, 0, 0, {}}});
  ASSERT_EQ(record.size(), 30u);
  Bytes payload;
  fixture::put_u32le(payload, c.unpacked_size);
  const Bytes stream = fixture::lzhuf_repeat(record, c.unpacked_size);
  payload.insert(payload.end(), stream.begin(), stream.end());
  if (stream.size() < c.stream_bytes) payload.resize(4 + c.stream_bytes);
  ScratchFolder folder;
  const Bytes bytes = table_chunk(payload);
  const std::string path = folder.put("repeated.db", bytes);

  const std::size_t before = bytes_in_use();
  reset_peak();
  {
    const auto archive = open_db_archive(path);
    ASSERT_EQ(archive != nullptr, c.opens);
    if (archive) {
      EXPECT_EQ(archive->table().size(), 1u);
    }
  }
  const std::size_t peak = peak_bytes_in_use() - before;
  std::printf("[ peak     ] %s: %zu bytes allocated at most for a file of %zu bytes declaring a table of %u\n",
              c.name, peak, bytes.size(), c.unpacked_size);
  EXPECT_LE(peak, bytes.size() + FIXED_OVERHEAD * 4);
}

INSTANTIATE_TEST_SUITE_P(Forged, RepeatedRecordPeak, ::testing::ValuesIn(REPEATED_RECORD_CASES),
                         [](const ::testing::TestParamInfo<RepeatedRecordCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace quarvel::test
