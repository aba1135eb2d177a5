// Opening whole archives: the chunk walk with one field of a valid archive
// changed per case, round trips of realistic archives in every variant, the
// order in which variants are tried, and large tables. Archives are written to
// temporary files by the fixture writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/db_archive.h"
#include "access/entry_view.h"
#include "archive/table_chunk.h"
#include "tests/archive/allocation_probe.h"
#include "tests/archive/test_util.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

using fixture::ChunkWriter;
using fixture::Record;

// The walk reads the first chunk with TABLE_ID as the table. OTHER_ID chunks are passed over by
// their size field.
constexpr std::uint32_t TABLE_ID = 1;
constexpr std::uint32_t OTHER_ID = 3;

// A table chunk's payload: the records encoded, then scrambled by the given variant, Plain unless
// told otherwise.
Bytes table_of(const std::vector<Record>& records, ScrambleVariant variant = ScrambleVariant::Plain) {
  return fixture::table_payload(fixture::encode_records(records), variant);
}

// A valid two-record payload, one name with a folder, shared by the chunk-walk cases that need a
// table that opens.
const Bytes TABLE = table_of({{"readme.txt", 5, 5, 0, 0, std::nullopt}, {"data\\x", 7, 7, 0, 0, std::nullopt}});

// Reads the table from an in-memory file with one variant and returns the Fault thrown, or nullopt
// when the table opens.
std::optional<Fault> open_fault(const Bytes& file, ScrambleVariant variant = ScrambleVariant::Plain) {
  return fault_of([&] { read_table(MemoryArchive(file), variant); });
}

// ---------------------------------------------------------------------------
// Chunk walk.

struct WalkCase {
  // Shown as the case's name through case_name.
  const char* name;
  Bytes file;
  std::optional<Fault> fault;  // nullopt: the archive opens
};

class ChunkWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalk, OpensOrFailsWithFault) { EXPECT_EQ(open_fault(GetParam().file), GetParam().fault); }

Bytes text(std::string_view s) { return fixture::bytes_of(s); }

// count empty OTHER_ID headers, then the table. Each header costs one skip, so 100 opens and 101
// fails with too_many_seeks.
Bytes zero_size_chunks_then_table(std::size_t count) {
  ChunkWriter w;
  for (std::size_t i = 0; i < count; ++i) w.header(OTHER_ID, 0);
  return w.chunk(TABLE_ID, TABLE).bytes();
}

// Each leading chunk adds one skip on top of the data chunk's own, so leading 99 is 100 skips.
Bytes built_with_leading(std::size_t leading) {
  const fixture::Entry entries[] = {{"a.txt", text("alpha"), false, std::nullopt}};
  return fixture::build_archive(entries, {.leading_chunks = leading}).bytes;
}

// count empty headers, then one whose size of 0xF0000000 cannot be followed. With count 100 that
// is the 101st skip, and the case expects the seek fault rather than the count.
Bytes failed_skip_after(std::size_t count) {
  ChunkWriter w;
  for (std::size_t i = 0; i < count; ++i) w.header(OTHER_ID, 0);
  return w.header(OTHER_ID, 0xF0000000u).chunk(TABLE_ID, TABLE).bytes();
}

// drop must not exceed b.size(), or the subtraction wraps and resize throws or allocates hugely.
Bytes cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Keeps the payload's first four bytes whole and half of the rest: for 4+N bytes, 4+N/2 remain, so
// the encoded stream ends early.
Bytes table_with_stream_cut() {
  Bytes payload = TABLE;
  payload.resize(4 + (payload.size() - 4) / 2);
  return ChunkWriter().chunk(TABLE_ID, payload).bytes();
}

// A chunk header is 8 bytes, an id and then a size that steps from the header's end. With 1 to 3
// bytes left the id fails (flag_field); with 4 to 7 the size fails (offset_field). 0xFFFFFFF8
// steps back 8 onto the same header. In LoopBackToStart the header at 8 steps 0xFFFFFFF0 from 16
// to 0, and the same step from 8 in SeekBeforeStart lands at -8. Only the top bit of an id is
// ignored, and nothing after the first table chunk is read.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkWalk,
    testing::Values(
        WalkCase{"TableFirst", ChunkWriter().chunk(TABLE_ID, TABLE).bytes(), std::nullopt},
        WalkCase{"TableIdTopBitSet", ChunkWriter().chunk(0x80000001u, TABLE).bytes(), std::nullopt},
        WalkCase{"TableIdOtherHighBitIsSkipped", ChunkWriter().chunk(0x40000001u, TABLE).bytes(),
                 Fault::flag_field},
        WalkCase{"TopBitAloneIsSkipped",
                 ChunkWriter().chunk(0x80000000u, text("xx")).chunk(TABLE_ID, TABLE).bytes(), std::nullopt},
        WalkCase{"EmptyFile", Bytes{}, Fault::flag_field},
        WalkCase{"OnlyNonTableChunks", ChunkWriter().chunk(2, text("abc")).chunk(OTHER_ID, {}).bytes(),
                 Fault::flag_field},
        WalkCase{"OneByteLeft", ChunkWriter().chunk(2, text("abc")).raw(text("1")).bytes(), Fault::flag_field},
        WalkCase{"ThreeBytesLeft", ChunkWriter().chunk(2, text("abc")).raw(text("123")).bytes(),
                 Fault::flag_field},
        WalkCase{"FourBytesLeft", ChunkWriter().chunk(2, text("abc")).raw(text("1234")).bytes(),
                 Fault::offset_field},
        WalkCase{"SevenBytesLeft", ChunkWriter().chunk(2, text("abc")).raw(text("1234567")).bytes(),
                 Fault::offset_field},
        WalkCase{"SkipPastEnd", ChunkWriter().header(2, 1000).raw(text("abc")).bytes(), Fault::flag_field},
        WalkCase{"SkipOverTable", ChunkWriter().header(2, 1000).chunk(TABLE_ID, TABLE).bytes(),
                 Fault::flag_field},
        // Back to its own header: the same chunk is skipped until the count passes 100.
        WalkCase{"SelfLoopAtStart", ChunkWriter().header(OTHER_ID, 0xFFFFFFF8u).chunk(TABLE_ID, TABLE).bytes(),
                 Fault::too_many_seeks},
        WalkCase{"SelfLoopLater",
                 ChunkWriter().chunk(2, text("abcd")).header(OTHER_ID, 0xFFFFFFF8u).chunk(TABLE_ID, TABLE).bytes(),
                 Fault::too_many_seeks},
        WalkCase{"LoopBackToStart",
                 ChunkWriter().chunk(2, {}).header(OTHER_ID, 0xFFFFFFF0u).chunk(TABLE_ID, TABLE).bytes(),
                 Fault::too_many_seeks},
        WalkCase{"SeekBeforeStart", ChunkWriter().header(OTHER_ID, 0xFFFFFFF0u).chunk(TABLE_ID, TABLE).bytes(),
                 Fault::seek},
        WalkCase{"ZeroSizeChunks100", zero_size_chunks_then_table(100), std::nullopt},
        WalkCase{"ZeroSizeChunks101", zero_size_chunks_then_table(101), Fault::too_many_seeks},
        // 99 or 100 empty chunks plus the data chunk.
        WalkCase{"BuiltWith100Leading", built_with_leading(99), std::nullopt},
        WalkCase{"BuiltWith101Leading", built_with_leading(100), Fault::too_many_seeks},
        // A failed 101st skip reports the seek, not the count.
        WalkCase{"FailedSkip101", failed_skip_after(100), Fault::seek},
        WalkCase{"TablePayloadCutShort", cut(ChunkWriter().chunk(TABLE_ID, TABLE).bytes(), 1), Fault::unpacked_index},
        WalkCase{"TableHeaderOnly", ChunkWriter().header(TABLE_ID, 10).bytes(), Fault::unpacked_index},
        WalkCase{"TableChunkEmpty", ChunkWriter().chunk(TABLE_ID, {}).bytes(), Fault::table_chunk_too_short},
        WalkCase{"TableChunkThreeBytes", ChunkWriter().chunk(TABLE_ID, text("abc")).bytes(),
                 Fault::table_chunk_too_short},
        WalkCase{"TableSize80000000",
                 ChunkWriter().header(TABLE_ID, 0x80000000u).raw(Bytes(64, std::byte{0})).bytes(),
                 Fault::table_chunk_too_large},
        WalkCase{"TableSizeFFFFFFFF", ChunkWriter().header(TABLE_ID, 0xFFFFFFFFu).raw(TABLE).bytes(),
                 Fault::table_chunk_too_large},
        WalkCase{"ForgedSizeEightByteFile", ChunkWriter().header(TABLE_ID, 0x7FFFFFFFu).bytes(),
                 Fault::unpacked_index},
        WalkCase{"UnpackedSizeZero", ChunkWriter().chunk(TABLE_ID, bytes({0, 0, 0, 0})).bytes(), std::nullopt},
        WalkCase{"TableStreamCut", table_with_stream_cut(), Fault::bitstack},
        WalkCase{"TableRecordTooLong",
                 ChunkWriter().chunk(TABLE_ID, table_of({{std::string(245, 'x'), 0, 0, 0, 0, std::nullopt}})).bytes(),
                 Fault::entry_length},
        WalkCase{"GarbageBehindTable", ChunkWriter().chunk(TABLE_ID, TABLE).raw(text("junk!")).bytes(), std::nullopt},
        WalkCase{"BadSecondTableIgnored",
                 ChunkWriter().chunk(TABLE_ID, TABLE).chunk(TABLE_ID, text("\xFF\xFF\xFF\xFF garbage")).bytes(),
                 std::nullopt}),
    case_name<WalkCase>);

// The header claims 0x7FFFFFFF payload bytes in an 8-byte file. The read must fail on the data,
// without any single request reaching 1 MiB.
TEST(ChunkWalkAllocation, ForgedSizeNeverAllocatesIt) {
  const Bytes forged = ChunkWriter().header(TABLE_ID, 0x7FFFFFFFu).bytes();
  reset_largest_allocation();
  EXPECT_EQ(open_fault(forged), Fault::unpacked_index);
  EXPECT_LT(largest_allocation(), std::size_t{1} << 20);
}

// Four zero bytes as the payload open as a table with no entries, so the listing is at its end
// from the first call.
TEST(OpenArchive, UnpackedSizeZeroGivesEmptyTable) {
  const TempFile temp(ChunkWriter().chunk(TABLE_ID, bytes({0, 0, 0, 0})).bytes(), "empty");
  const auto archive = open_db_archive(temp.path());
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->table().empty());
  EXPECT_FALSE(archive->next_entry());
}

// The second table chunk holds a name the first lacks; it must not be found.
TEST(OpenArchive, OnlyFirstTableChunkIsRead) {
  const Bytes second = table_of({{"second.txt", 1, 1, 0, 0, std::nullopt}});
  const TempFile temp(ChunkWriter().chunk(TABLE_ID, TABLE).chunk(TABLE_ID, second).bytes(), "second");
  const auto archive = open_db_archive(temp.path());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->table().size(), 2u);
  EXPECT_NE(archive->table().find("readme.txt"), nullptr);
  EXPECT_EQ(archive->table().find("second.txt"), nullptr);
}

// With no bytes, every variant fails at the first id, so the fault does not depend on the variant.
TEST(OpenArchive, NoBytesFailEveryVariant) {
  for (const ScrambleVariant v : TRIAL_ORDER) EXPECT_EQ(open_fault({}, v), Fault::flag_field);
}

// The TempFile is never written, so the path does not exist; open_db_archive returns null rather
// than throwing.
TEST(OpenArchive, MissingFileGivesNothing) {
  const TempFile never_written("missing");
  EXPECT_EQ(open_db_archive(never_written.path()), nullptr);
}

// A file whose chunks hold no table also gives null, not a fault.
TEST(OpenArchive, UnreadableFileGivesNothing) {
  const TempFile temp(ChunkWriter().chunk(2, text("no table here")).bytes(), "notable");
  EXPECT_EQ(open_db_archive(temp.path()), nullptr);
}

// ---------------------------------------------------------------------------
// Realistic archives in every variant.

std::vector<fixture::Entry> realistic_entries(std::size_t count, std::uint32_t seed) {
  // Sizes follow (i*7919)%20000, e.g. 7919 for i=1 and 3757 for i=3. Entries with i%3==0 are not
  // marked for compression. count must exceed 7, since entries 5 and 7 are changed below.
  const auto names = fixture::asset_names(count, seed);
  std::vector<fixture::Entry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    fixture::Entry e{names[i], fixture::asset_data((i * 7919) % 20000, seed + n), i % 3 != 0, std::nullopt};
    entries.push_back(std::move(e));
  }
  entries[5].data.clear();  // an empty stored file
  entries[7].data = fixture::asset_data(0, 1);
  entries[7].compress = true;  // empty but marked for compression: LZO still differs in size
  return entries;
}

class VariantRoundTrip : public testing::TestWithParam<ScrambleVariant> {};

TEST_P(VariantRoundTrip, EveryEntryReadsBack) {
  auto entries = realistic_entries(400, 17);
  // Leave a gap before one entry: the table's offsets, not the order, place data.
  const fixture::BuiltArchive built_probe = fixture::build_archive(std::span(entries).first(100));
  entries[100].offset = static_cast<std::uint32_t>(built_probe.bytes.size() + 333);

  const auto built = fixture::build_archive(entries, {.variant = GetParam()});
  const TempFile temp(built.bytes, "variant");
  const auto archive = open_db_archive(temp.path());
  ASSERT_NE(archive, nullptr);
  // Entry data is read through a handle of its own, separate from the one the archive used for its
  // table.
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(temp.path()));

  EXPECT_EQ(archive->archive_path(), temp.path());
  ASSERT_EQ(archive->table().size(), entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Record& r = built.records[i];
    // Lookups use the lowercased name; built.records and entries share their order, so index i
    // pairs a record with its data.
    const TableEntry* e = archive->table().find(lower_name(r.name));
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_EQ(e->offset, r.offset);
    EXPECT_EQ(e->real_size, r.real_size);
    EXPECT_EQ(e->compressed_size, r.compressed_size);
    EXPECT_EQ(e->checksum, r.checksum);
    // The compressed flag must follow from the two sizes differing alone, which covers the empty
    // entry marked for compression.
    EXPECT_EQ(e->compressed, r.real_size != r.compressed_size);
    const EntryView view = make_entry_view(file, *e);
    ASSERT_EQ(view.real_size(), entries[i].data.size()) << r.name;
    EXPECT_TRUE(std::equal(view.bytes().begin(), view.bytes().end(), entries[i].data.begin())) << r.name;
  }
  // The offset forced on entry 100 is the one the table reports.
  EXPECT_EQ(archive->table().find(lower_name(entries[100].name))->offset, entries[100].offset);
}

// Names each instance after its variant so failures show which scrambling broke.
std::string param_name(const testing::TestParamInfo<ScrambleVariant>& info) { return variant_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Variants, VariantRoundTrip, testing::ValuesIn(TRIAL_ORDER), param_name);

// Each variant's archive fails every variant tried before its own and opens
// with its own, so open_db_archive reaches it in the trial order.
class TrialOrder : public testing::TestWithParam<ScrambleVariant> {};

// The loop stops at the archive's own variant; variants later in TRIAL_ORDER are not required to
// fail.
TEST_P(TrialOrder, EarlierAttemptsFailOwnSucceeds) {
  const auto entries = realistic_entries(50, 23);
  const Bytes built = fixture::build_archive(entries, {.variant = GetParam()}).bytes;
  const TempFile temp(built, "trial");
  for (const ScrambleVariant v : TRIAL_ORDER) {
    // The bytes are read directly with one forced variant, apart from open_db_archive's own trial
    // loop below.
    const auto fault = open_fault(built, v);
    if (v == GetParam()) {
      EXPECT_EQ(fault, std::nullopt);
      break;
    }
    EXPECT_NE(fault, std::nullopt) << "an earlier variant opened this archive";
  }
  const auto archive = open_db_archive(temp.path());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->table().size(), entries.size());
  EXPECT_NE(archive->table().find(lower_name(entries[0].name)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Variants, TrialOrder, testing::ValuesIn(TRIAL_ORDER), param_name);

// 200,000 records: an 11 MB table, hundreds of thousands of symbols and many
// tree rebuilds, through the whole opening path.
class LargeTable : public testing::TestWithParam<ScrambleVariant> {};

// Each field is a different function of n, so a swapped or shifted field shows as a mismatch; n*31
// for n up to 200,000 stays far inside 32 bits.
TEST_P(LargeTable, AllRecordsArrive) {
  constexpr std::size_t COUNT = 200000;
  const auto names = fixture::asset_names(COUNT, 99);
  std::vector<Record> records;
  records.reserve(COUNT);
  for (std::size_t i = 0; i < COUNT; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    records.push_back({names[i], n * 31u, n * 29u + (n % 2), n ^ 0xA5A5A5A5u, n * 64u, std::nullopt});
  }
  // A data chunk comes first, so the table is reached only after a skip.
  const TempFile temp(ChunkWriter().chunk(2, text("data")).chunk(TABLE_ID, table_of(records, GetParam())).bytes(),
                      "large");
  const auto archive = open_db_archive(temp.path());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->table().size(), COUNT);
  // Counting into one expectation keeps a systematic error to one failure line instead of 200,000.
  std::size_t mismatches = 0;
  for (const Record& r : records) {
    const TableEntry* e = archive->table().find(lower_name(r.name));
    if (e == nullptr || e->offset != r.offset || e->real_size != r.real_size ||
        e->compressed_size != r.compressed_size || e->checksum != r.checksum)
      ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  // The table iterates in order of its keys, which is the order its lookups by lowercased name
  // depend on.
  EXPECT_TRUE(std::is_sorted(archive->table().begin(), archive->table().end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
}

INSTANTIATE_TEST_SUITE_P(Variants, LargeTable, testing::ValuesIn(TRIAL_ORDER), param_name);

// ---------------------------------------------------------------------------
// Tables shared by the archives opened on one version of a file.

// What becomes of the file between a first open, still alive, and a second.
struct Sharing {
  const char* name;
  // Runs between the first open, still alive, and the second, changing the file at this path.
  void (*change)(const std::string& path);
  bool shared;         // the second open has the first one's table
  const char* listed;  // and lists this entry
};

const std::vector<fixture::Entry> FIRST_ENTRIES = {{"first.txt", text("first"), false, std::nullopt}};
const std::vector<fixture::Entry> OTHER_ENTRIES = {{"other.txt", text("other"), false, std::nullopt}};

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next step.
void write_whole(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const Sharing SHARINGS[] = {
    {"unchanged", [](const std::string&) {}, true, "first.txt"},
    {"touched",
     [](const std::string& path) {
       // Same bytes; only the modification time moves 5 seconds on. That alone must stop sharing.
       std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
     },
     false, "first.txt"},
    // Another table of the same length, written in place.
    {"rewritten_in_place",
     [](const std::string& path) {
       // The time is read before the rewrite and set 5 seconds past it afterwards, so the second
       // open surely sees a different time as well as different contents of the same length.
       const auto time = std::filesystem::last_write_time(path);
       write_whole(path, fixture::build_archive(OTHER_ENTRIES).bytes);
       std::filesystem::last_write_time(path, time + std::chrono::seconds(5));
     },
     false, "other.txt"},
    {"replaced_by_another_archive",
     [](const std::string& path) {
       // The new archive is written beside the old one and renamed over it, so the path now names
       // a different file.
       write_whole(path + ".new", fixture::build_archive(OTHER_ENTRIES).bytes);
       std::filesystem::rename(path + ".new", path);
     },
     false, "other.txt"},
};

// Lets gtest print a Sharing by its name in failure messages.
void PrintTo(const Sharing& s, std::ostream* os) { *os << s.name; }

class SharedTable : public testing::TestWithParam<Sharing> {};

TEST_P(SharedTable, OnlyTheSameVersionSharesItsTable) {
  const TempFile temp(fixture::build_archive(FIRST_ENTRIES).bytes, "shared");
  const auto first = open_db_archive(temp.path());
  ASSERT_NE(first, nullptr);
  GetParam().change(temp.path());
  const auto second = open_db_archive(temp.path());
  ASSERT_NE(second, nullptr);

  // Sharing is checked by address: a shared table is the very same object.
  EXPECT_EQ(&second->table() == &first->table(), GetParam().shared);
  // Whatever is shared, each archive lists what its own version holds.
  EXPECT_NE(first->table().find("first.txt"), nullptr);
  EXPECT_NE(second->table().find(GetParam().listed), nullptr);
}

// Each instance is named after its Sharing's name.
INSTANTIATE_TEST_SUITE_P(Versions, SharedTable, testing::ValuesIn(SHARINGS),
                         [](const testing::TestParamInfo<Sharing>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace quarvel::test
