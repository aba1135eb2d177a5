// Decoded entries as the mount's cache holds them, from generated archives: a
// small entry in memory and a large one in a file of the cache folder (or in
// memory) give back the same bytes at any offset, also while decoding, cost
// what they may hold, an entry larger than its room holds no more than that,
// and damage fails the decode or the reads it stops.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/format_error.h"
#include "platform/archive_file.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/scratch_folder.h"
#include "tools/mount/cache_size.h"
#include "tools/mount/decoded_entry.h"

namespace quarvel::mount {
namespace {

using fixture::Bytes;

constexpr std::uint64_t ROOM = SMALLEST_CACHE_SIZE;

// The room every test gives a decode, in a scratch folder or in memory.
struct Cache {
  explicit Cache(bool on_disk) {
    if (on_disk) {
      EXPECT_EQ(folder.use((scratch.path() / "cache").string()), std::nullopt);
    }
  }
  test::ScratchFolder scratch;
  CacheFolder folder;
};

TableEntry entry_of(const fixture::Record& r) {
  TableEntry e;
  e.offset = r.offset;
  e.compressed = r.real_size != r.compressed_size;
  e.compressed_size = r.compressed_size;
  e.real_size = r.real_size;
  return e;
}

// Reads the whole entry back in pieces of an odd size, as the kernel's reads
// would not be: with read(), or from the file the entry names as holding them.
Bytes read_back(const Decoded& decoded, std::uint64_t size, bool from_file) {
  constexpr std::size_t PIECE = 100'003;
  Bytes all;
  std::vector<std::byte> scratch;
  for (std::uint64_t at = 0; at < size; at += PIECE) {
    std::span<const std::byte> out;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - at));
    if (from_file) {
      const int fd = decoded.file_holding(at, count);
      scratch.resize(count);
      if (fd == -1 || ::pread(fd, scratch.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count))
        return {};
      out = scratch;
    } else if (!decoded.read(at, count, scratch, out) || out.size() != count) {
      return {};
    }
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

struct Case {
  const char* what;
  std::size_t size;
  bool on_disk;  // else in memory
};

class DecodedEntryTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecodedEntryTest, GivesBackTheEntrysBytesAndCostsWhatItHolds) {
  const Case& c = GetParam();
  const test::ScratchFolder scratch;
  const Bytes data = fixture::asset_data(c.size, 5);
  const fixture::Entry entries[] = {{"a.dds", data, true, {}}};
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  const std::string path = scratch.put("a.db", built.bytes);
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(path)) << file.reason();
  const TableEntry entry = entry_of(built.records[0]);
  ASSERT_TRUE(entry.compressed);

  const Cache cache(c.on_disk);
  const DecodedPtr decoded = decode_entry(file, entry, cache.folder, ROOM);

  EXPECT_EQ(decoded->cost(), std::min<std::uint64_t>(data.size(), ROOM));
  EXPECT_EQ(read_back(*decoded, data.size(), false), data);
  if (c.size <= IN_MEMORY_LIMIT || c.size > ROOM) {
    EXPECT_EQ(decoded->file_holding(0, 1), -1);
  } else {
    EXPECT_EQ(read_back(*decoded, data.size(), true), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodedEntryTest,
                         ::testing::Values(Case{"in_memory", 70'000, true},
                                           Case{"at_the_memory_limit", IN_MEMORY_LIMIT, true},
                                           Case{"in_a_file_in_one_window", IN_MEMORY_LIMIT + 1, true},
                                           Case{"in_a_file", 3 * IN_MEMORY_LIMIT + 7, true},
                                           Case{"in_a_file_as_large_as_its_room", ROOM, true},
                                           Case{"in_parts_of_a_file", 3 * ROOM + 5, true},
                                           Case{"in_a_memfd", 3 * IN_MEMORY_LIMIT, false},
                                           Case{"in_parts_of_a_memfd", 2 * ROOM + 1, false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

// A small entry is decoded before decode_entry returns, so damage throws
// there; a large one is decoded while it is read, so damage fails the read
// of bytes past it and is then its failure().
TEST(DecodedEntryDamageTest, AStreamCutShortFailsTheDecodeOrTheRead) {
  for (const std::size_t size : {std::size_t{70'000}, std::size_t{3} * IN_MEMORY_LIMIT}) {
    SCOPED_TRACE(size);
    const test::ScratchFolder scratch;
    const fixture::Entry entries[] = {{"a.dds", fixture::asset_data(size, 6), true, {}}};
    fixture::BuiltArchive built = fixture::build_archive(entries);
    TableEntry entry = entry_of(built.records[0]);
    entry.compressed_size /= 2;  // the stream ends in the middle
    const std::string path = scratch.put("a.db", built.bytes);
    platform::ArchiveFile file;
    ASSERT_TRUE(file.open(path)) << file.reason();
    const Cache cache(true);
    if (size <= IN_MEMORY_LIMIT) {
      EXPECT_THROW(decode_entry(file, entry, cache.folder, ROOM), FormatError);
      continue;
    }
    const DecodedPtr decoded = decode_entry(file, entry, cache.folder, ROOM);
    std::vector<std::byte> scratch_bytes;
    std::span<const std::byte> out;
    EXPECT_FALSE(decoded->read(size - 1, 1, scratch_bytes, out));
    EXPECT_EQ(decoded->file_holding(size - 1, 1), -1);
    ASSERT_NE(decoded->failure(), nullptr);
    EXPECT_THROW(std::rethrow_exception(decoded->failure()), FormatError);
  }
}

// A region outside the file is known before any decode, whatever the size.
TEST(DecodedEntryDamageTest, ARegionPastTheFileFailsAtOnce) {
  for (const std::size_t size : {std::size_t{70'000}, std::size_t{3} * IN_MEMORY_LIMIT}) {
    SCOPED_TRACE(size);
    const test::ScratchFolder scratch;
    const fixture::Entry entries[] = {{"a.dds", fixture::asset_data(size, 6), true, {}}};
    const fixture::BuiltArchive built = fixture::build_archive(entries);
    TableEntry entry = entry_of(built.records[0]);
    entry.offset = static_cast<std::uint32_t>(built.bytes.size());
    const std::string path = scratch.put("a.db", built.bytes);
    platform::ArchiveFile file;
    ASSERT_TRUE(file.open(path)) << file.reason();
    const Cache cache(true);
    EXPECT_THROW(decode_entry(file, entry, cache.folder, ROOM), FormatError);
  }
}

// Dropping an entry still being decoded stops its decode and returns.
TEST(DecodedEntryTest, DroppingAnEntryWhileItDecodesStopsTheDecode) {
  const test::ScratchFolder scratch;
  const Bytes data = fixture::asset_data(16 * IN_MEMORY_LIMIT, 7);
  const fixture::Entry entries[] = {{"a.dds", data, true, {}}};
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  const std::string path = scratch.put("a.db", built.bytes);
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(path)) << file.reason();
  const Cache cache(true);
  DecodedPtr decoded = decode_entry(file, entry_of(built.records[0]), cache.folder, ROOM);
  std::vector<std::byte> scratch_bytes;
  std::span<const std::byte> out;
  ASSERT_TRUE(decoded->read(0, 4096, scratch_bytes, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  decoded.reset();
}

// An entry larger than its room holds only its last `room` bytes: once read
// further on, its start is let go (a read of it fails with no failure, for
// the cache to decode it again), while the bytes after stay readable; its
// file never grows past the room.
TEST(DecodedEntryTest, AnEntryLargerThanItsRoomLetsGoOfItsStart) {
  const test::ScratchFolder scratch;
  const Bytes data = fixture::asset_data(4 * ROOM, 8);
  const fixture::Entry entries[] = {{"a.dds", data, true, {}}};
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  const std::string path = scratch.put("a.db", built.bytes);
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(path)) << file.reason();
  const Cache cache(true);
  const DecodedPtr decoded = decode_entry(file, entry_of(built.records[0]), cache.folder, ROOM);
  std::vector<std::byte> scratch_bytes;
  std::span<const std::byte> out;
  const std::uint64_t late = 3 * ROOM;
  ASSERT_TRUE(decoded->read(late, 4096, scratch_bytes, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<std::ptrdiff_t>(late)));
  EXPECT_GT(decoded->first_held(), 0u);
  EXPECT_LE(decoded->first_held(), late);
  EXPECT_FALSE(decoded->read(0, 4096, scratch_bytes, out));
  EXPECT_EQ(decoded->failure(), nullptr);
  ASSERT_TRUE(decoded->read(late - 4096, 8192, scratch_bytes, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<std::ptrdiff_t>(late - 4096)));
  EXPECT_EQ(decoded->file_holding(late, 1), -1);  // its bytes move under a splice: copied out only
  EXPECT_EQ(decoded->cost(), ROOM);
}

// A cache folder that cannot take the room a decode needs says so, naming
// the folder and the size, before any byte is decoded.
TEST(DecodedEntryTest, ACacheThatCannotHoldTheRoomNamesTheFolderAndTheSize) {
  const test::ScratchFolder scratch;
  const fixture::Entry entries[] = {{"a.dds", fixture::asset_data(3 * IN_MEMORY_LIMIT, 9), true, {}}};
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  const std::string path = scratch.put("a.db", built.bytes);
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(path)) << file.reason();
  const Cache cache(true);
  // More than any file system holds.
  constexpr std::uint64_t HUGE_ROOM = std::uint64_t{1} << 62;
  const TableEntry entry = entry_of(built.records[0]);
  try {
    (void)cache.folder.make_file(HUGE_ROOM);
    ADD_FAILURE() << "a file of 4 EiB was made";
  } catch (const NoRoom& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("'" + cache.folder.where() + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("4 EiB"), std::string::npos) << message;
  }
  EXPECT_NE(decode_entry(file, entry, cache.folder, ROOM), nullptr);
}

}  // namespace
}  // namespace quarvel::mount
