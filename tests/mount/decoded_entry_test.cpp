// Decoded entries as the mount's cache holds them, from generated archives: a
// small entry in memory and a large one in a temporary file give back the same
// bytes at any offset, also while decoding, cost what they hold, and damage
// fails the decode or the reads it stops.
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
#include "tools/mount/decoded_entry.h"

namespace quarvel::mount {
namespace {

using fixture::Bytes;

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
  const char* tmpdir;  // nullptr: as it is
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

  const char* was = std::getenv("TMPDIR");
  const std::string kept_tmpdir = was == nullptr ? "" : was;
  if (c.tmpdir != nullptr) ::setenv("TMPDIR", c.tmpdir, 1);
  const DecodedPtr decoded = decode_entry(file, entry);
  if (was == nullptr) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);

  EXPECT_EQ(decoded->size(), data.size());
  EXPECT_EQ(read_back(*decoded, data.size(), false), data);
  if (c.size <= IN_MEMORY_LIMIT) {
    EXPECT_EQ(decoded->file_holding(0, 1), -1);
  } else {
    EXPECT_EQ(read_back(*decoded, data.size(), true), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodedEntryTest,
                         ::testing::Values(Case{"in_memory", 70'000, nullptr},
                                           Case{"at_the_memory_limit", IN_MEMORY_LIMIT, nullptr},
                                           Case{"in_a_file_in_one_window", IN_MEMORY_LIMIT + 1, nullptr},
                                           Case{"in_a_file", 3 * IN_MEMORY_LIMIT + 7, nullptr},
                                           Case{"in_a_memfd_where_tmpdir_is_missing", 3 * IN_MEMORY_LIMIT,
                                                "/nonexistent-quarvel-tmpdir"}),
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
    if (size <= IN_MEMORY_LIMIT) {
      EXPECT_THROW(decode_entry(file, entry), FormatError);
      continue;
    }
    const DecodedPtr decoded = decode_entry(file, entry);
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
    EXPECT_THROW(decode_entry(file, entry), FormatError);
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
  DecodedPtr decoded = decode_entry(file, entry_of(built.records[0]));
  std::vector<std::byte> scratch_bytes;
  std::span<const std::byte> out;
  ASSERT_TRUE(decoded->read(0, 4096, scratch_bytes, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  decoded.reset();
}

}  // namespace
}  // namespace quarvel::mount
