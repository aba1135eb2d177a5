// ProcessFile as a host calls it: the bytes written, the destination name, the
// progress report, the result codes, and what a damaged or vanished archive
// gives. Each corrupt archive changes one thing of an otherwise valid one.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive_file.h"
#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;
using namespace quarvel::host;

constexpr std::uint32_t DATA_START = 8;  // the data chunk's payload follows its 8-byte header

fx::Entry stored(std::string name, fx::Bytes data, std::optional<std::uint32_t> offset = {}) {
  return {std::move(name), std::move(data), false, offset};
}
fx::Entry packed(std::string name, fx::Bytes data, std::optional<std::uint32_t> offset = {}) {
  return {std::move(name), std::move(data), true, offset};
}

// An archive whose table says what the test wants, whatever the data chunk holds.
fx::Bytes forged_archive(const fx::Bytes& data, const std::vector<fx::Record>& records) {
  fx::ChunkWriter writer;
  writer.chunk(2, data);
  writer.chunk(1, fx::table_payload(fx::encode_records(records), ScrambleVariant::Plain));
  return writer.bytes();
}

class ExtractionTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    reset_progress_log();
    plugin().SetProcessDataProc(nullptr, log_progress);
  }

  // ReadHeader up to `key`, then ProcessFile with these arguments.
  int extract(const Handle& handle, std::string_view key, const char* dest_path, const std::string& dest_name,
              int operation = PK_EXTRACT) {
    EXPECT_TRUE(seek_entry(handle.get(), key)) << key;
    std::string path = dest_path != nullptr ? dest_path : "";
    std::string name = dest_name;
    return plugin().ProcessFile(handle.get(), operation, dest_path != nullptr ? path.data() : nullptr, name.data());
  }

  std::string folder() const { return dir_.string() + expected_host().separator; }
};

TEST_F(ExtractionTest, WritesStoredAndCompressedBytesAndReportsOnce) {
  const fx::Bytes text = fx::bytes_of("stored bytes, written straight from the mapping");
  const fx::Bytes asset = fx::asset_data(20000, 5);
  const std::vector<fx::Entry> entries = {stored("Plain.txt", text), packed("art\\Big.dds", asset)};
  const auto descriptors_before = open_descriptor_count();
  {
    Handle handle(write_archive(entries));
    ASSERT_TRUE(handle);
    std::optional<std::size_t> descriptors_while_open;
    struct Case {
      const char* key;
      const fx::Bytes& data;
    };
    for (const Case& c : {Case{"plain.txt", text}, Case{"art\\big.dds", asset}}) {
      SCOPED_TRACE(c.key);
      reset_progress_log();
      ASSERT_EQ(extract(handle, c.key, folder().c_str(), "out.bin"), 0);
      EXPECT_EQ(read_file(dir_ / "out.bin"), c.data);
      ASSERT_EQ(progress_log().reports.size(), 1u);
      EXPECT_EQ(progress_log().reports[0].file_name, folder() + "out.bin");
      EXPECT_EQ(progress_log().reports[0].size, static_cast<int>(c.data.size()));
      // The handle may hold its archive from the first extraction on; no call
      // leaves anything more open.
      if (!descriptors_while_open) {
        descriptors_while_open = open_descriptor_count();
      } else {
        EXPECT_EQ(open_descriptor_count(), descriptors_while_open);
      }
    }
  }
  // Neither the archive nor a destination stays open after CloseArchive.
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

// Views start at offsets aligned to the granularity: entries at a boundary, one
// byte past it, across it, and of size 0 exactly on it.
TEST_F(ExtractionTest, EntriesAroundTheAllocationGranularity) {
  const std::uint32_t g = platform::allocation_granularity();
  const std::vector<fx::Entry> entries = {
      stored("at_boundary", fx::asset_data(100, 1), g),
      stored("one_past", fx::asset_data(100, 2), 2 * g + 1),
      stored("across", fx::asset_data(10, 3), 3 * g - 5),
      stored("empty_on_boundary", {}, 4 * g),
      stored("empty_one_past", {}, 4 * g + 1),
      packed("packed_on_boundary", fx::asset_data(3000, 4), 5 * g),
      packed("packed_one_past", fx::asset_data(3000, 5), 6 * g + 1),
  };
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  for (const fx::Entry& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(extract(handle, e.name, folder().c_str(), e.name), 0);
    EXPECT_EQ(read_file(dir_ / e.name), e.data);
    rewind_listing(handle.get());
  }
}

// An entry whose bytes end exactly at the end of a file that fills its last
// mapping unit: reading one byte past the entry leaves the mapping.
TEST_F(ExtractionTest, EntryEndingAtTheEndOfTheFile) {
  const std::uint32_t g = platform::allocation_granularity();
  const fx::Bytes plain = fx::asset_data(5000, 6);
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    const fx::Bytes stored_bytes = compress ? fx::lzo_compress(plain) : plain;
    const auto length = static_cast<std::uint32_t>(stored_bytes.size());
    auto archive_with = [&](std::uint32_t offset) {
      const std::vector<fx::Record> records = {{"tail", static_cast<std::uint32_t>(plain.size()), length, 0, offset, {}}};
      fx::ChunkWriter writer;
      writer.chunk(2, {});
      writer.chunk(1, fx::table_payload(fx::encode_records(records), ScrambleVariant::Plain));
      return writer;
    };
    // Chunks end at the table; the entry's bytes follow it, placed so that the
    // file ends on a granularity boundary. Its offset barely changes the table.
    const std::size_t table_end = archive_with(0).size() + 64;
    const auto offset = static_cast<std::uint32_t>((table_end + length + g - 1) / g * g - length);
    fx::ChunkWriter writer = archive_with(offset);
    ASSERT_LE(writer.size(), offset);
    writer.raw(fx::Bytes(offset - writer.size(), std::byte{0})).raw(stored_bytes);
    ASSERT_EQ(writer.size() % g, 0u);
    Handle handle(write_bytes(writer.bytes(), compress ? "tail-packed.db" : "tail-stored.db"));
    ASSERT_TRUE(handle);
    ASSERT_EQ(extract(handle, "tail", folder().c_str(), "tail.out"), 0);
    EXPECT_EQ(read_file(dir_ / "tail.out"), plain);
  }
}

TEST_F(ExtractionTest, ZeroSizeEntryGivesAnEmptyFileAndReportsZero) {
  const std::vector<fx::Entry> entries = {stored("empty", {})};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  ASSERT_EQ(extract(handle, "empty", folder().c_str(), "empty.out"), 0);
  ASSERT_TRUE(fs::exists(dir_ / "empty.out"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.out"), 0u);
  ASSERT_EQ(progress_log().reports.size(), 1u);
  EXPECT_EQ(progress_log().reports[0].size, 0);
}

TEST_F(ExtractionTest, SkipTouchesNothing) {
  const std::vector<fx::Entry> entries = {stored("a", fx::bytes_of("a"))};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  EXPECT_EQ(extract(handle, "a", folder().c_str(), "a.out", PK_SKIP), 0);
  EXPECT_FALSE(fs::exists(dir_ / "a.out"));
  EXPECT_TRUE(progress_log().reports.empty());
}

// A test reads each entry as extraction would, reports its size once and
// writes nothing, whether or not the host names a destination.
TEST_F(ExtractionTest, TestReadsReportsAndWritesNothing) {
  const fx::Bytes text = fx::bytes_of("stored");
  const fx::Bytes asset = fx::asset_data(70000, 4);
  const std::vector<fx::Entry> entries = {stored("s.txt", text), packed("p.dds", asset), stored("e", {})};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  struct Case {
    const char* key;
    std::size_t size;
  };
  for (const Case& c : {Case{"s.txt", text.size()}, Case{"p.dds", asset.size()}, Case{"e", 0}}) {
    for (const bool named : {true, false}) {
      SCOPED_TRACE(std::string(c.key) + (named ? " with a destination" : " without one"));
      reset_progress_log();
      rewind_listing(handle.get());
      ASSERT_TRUE(seek_entry(handle.get(), c.key));
      std::string dest_path = folder();
      std::string dest_name = "t.out";
      EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_TEST, named ? dest_path.data() : nullptr,
                                     named ? dest_name.data() : nullptr),
                0);
      ASSERT_EQ(progress_log().reports.size(), 1u);
      EXPECT_EQ(progress_log().reports[0].size, static_cast<int>(c.size));
      // Without a destination the report names the entry as the listing does.
      EXPECT_EQ(progress_log().reports[0].file_name, named ? folder() + "t.out" : listed_form(c.key));
    }
  }
  // Nothing beside the archive itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A stop asked for by the callback ends the test of that entry with 21.
  reset_progress_log(0);
  rewind_listing(handle.get());
  ASSERT_TRUE(seek_entry(handle.get(), "p.dds"));
  EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_TEST, nullptr, nullptr), E_EABORTED);
}

TEST_F(ExtractionTest, DestPathAndDestNameJoinWithoutSeparator) {
  const fx::Bytes data = fx::bytes_of("joined");
  const std::vector<fx::Entry> entries = {stored("j", data)};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  struct Case {
    const char* what;
    std::optional<std::string> dest_path;
    std::string dest_name;
    fs::path expected;
  };
  const Case cases[] = {
      {"folder with separator", folder(), "file", dir_ / "file"},
      {"folder without separator", (dir_ / "pre").string(), "file", dir_ / "prefile"},
      {"null DestPath", std::nullopt, (dir_ / "whole").string(), dir_ / "whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(extract(handle, "j", c.dest_path ? c.dest_path->c_str() : nullptr, c.dest_name), 0);
    EXPECT_EQ(read_file(c.expected), data);
    tHeaderData header{};
    ASSERT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
  }
}

TEST_F(ExtractionTest, ReplacesAnExistingFileAndWritesTwiceWhenAskedTwice) {
  const fx::Bytes data = fx::bytes_of("short");
  const std::vector<fx::Entry> entries = {stored("s", data)};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  fx::write_file(dir_ / "s.out", fx::bytes_of("a much longer file that must be truncated"));
  ASSERT_EQ(extract(handle, "s", folder().c_str(), "s.out"), 0);
  std::string dest_path = folder();
  std::string dest_name = "s2.out";
  EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data()), 0);
  EXPECT_EQ(read_file(dir_ / "s.out"), data);
  EXPECT_EQ(read_file(dir_ / "s2.out"), data);
  EXPECT_EQ(progress_log().reports.size(), 2u);
}

// The destination is the archive itself: by its own name, by another path to
// it, or through a link to it. Nothing is opened for writing, the archive
// keeps its bytes, and the handle goes on working.
enum class ArchiveReachedBy { its_name, another_path, hard_link, symbolic_link };

struct SelfCase {
  const char* name;
  ArchiveReachedBy by;
  bool compressed;
};

void PrintTo(const SelfCase& c, std::ostream* os) { *os << c.name; }

class OntoTheArchiveTest : public ExtractionTest, public ::testing::WithParamInterface<SelfCase> {};

TEST_P(OntoTheArchiveTest, IsRefusedAndLeavesTheArchiveWhole) {
  const SelfCase& c = GetParam();
  const fx::Bytes data = fx::asset_data(3000, 7);
  const std::vector<fx::Entry> entries = {{"entry.bin", data, c.compressed, std::nullopt}};
  const std::string archive = write_archive(entries, "self.db");
  const fx::Bytes before = read_file(archive);
  std::string dest_path = folder();
  std::string dest_name = "self.db";
  switch (c.by) {
    case ArchiveReachedBy::its_name: break;
    case ArchiveReachedBy::another_path: dest_path += std::string(".") + expected_host().separator; break;
    case ArchiveReachedBy::hard_link:
      fs::create_hard_link(archive, dir_ / "link.db");
      dest_name = "link.db";
      break;
    case ArchiveReachedBy::symbolic_link: {
      std::error_code ec;
      fs::create_symlink(archive, dir_ / "link.db", ec);
      if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();
      dest_name = "link.db";
      break;
    }
  }
  Handle handle(archive);
  ASSERT_TRUE(handle);
  EXPECT_EQ(extract(handle, "entry.bin", dest_path.c_str(), dest_name), E_ECREATE);
  EXPECT_EQ(read_file(archive), before);
  ASSERT_EQ(progress_log().reports.size(), 1u);
  EXPECT_EQ(progress_log().reports[0].file_name, dest_path + dest_name);

  rewind_listing(handle.get());
  ASSERT_EQ(extract(handle, "entry.bin", folder().c_str(), "after.out"), 0);
  EXPECT_EQ(read_file(dir_ / "after.out"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Self, OntoTheArchiveTest,
    ::testing::Values(SelfCase{"stored_its_name", ArchiveReachedBy::its_name, false},
                      SelfCase{"compressed_its_name", ArchiveReachedBy::its_name, true},
                      SelfCase{"stored_another_path", ArchiveReachedBy::another_path, false},
                      SelfCase{"compressed_another_path", ArchiveReachedBy::another_path, true},
                      SelfCase{"stored_hard_link", ArchiveReachedBy::hard_link, false},
                      SelfCase{"compressed_hard_link", ArchiveReachedBy::hard_link, true},
                      SelfCase{"stored_symbolic_link", ArchiveReachedBy::symbolic_link, false},
                      SelfCase{"compressed_symbolic_link", ArchiveReachedBy::symbolic_link, true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A write failure still reports; a 0 from the callback outranks the failure.
struct WriteFailureCase {
  const char* name;
  bool full_device;  // else: a folder that does not exist
  int answer;
  int result;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public ExtractionTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, ReportsAndReturnsTheHostCode) {
  const WriteFailureCase& c = GetParam();
  std::string destination = (dir_ / "missing" / "x.out").string();
  if (c.full_device) {
    const auto device = full_device();
    if (!device) GTEST_SKIP() << "no full device on this system";
    destination = *device;
  }
  const std::vector<fx::Entry> entries = {stored("w", fx::asset_data(1000, 1))};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  reset_progress_log(c.answer);
  EXPECT_EQ(extract(handle, "w", nullptr, destination), c.result);
  ASSERT_EQ(progress_log().reports.size(), 1u);
  EXPECT_EQ(progress_log().reports[0].file_name, destination);
  EXPECT_EQ(progress_log().reports[0].size, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"cannot_create", false, 1, E_ECREATE},
                      WriteFailureCase{"cannot_create_then_abort", false, 0, E_EABORTED},
                      WriteFailureCase{"short_write", true, 1, E_EWRITE},
                      WriteFailureCase{"short_write_then_abort", true, 0, E_EABORTED}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ExtractionTest, AbortKeepsTheCompleteFile) {
  const fx::Bytes data = fx::asset_data(4000, 2);
  const std::vector<fx::Entry> entries = {packed("p", data)};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  reset_progress_log(0);
  EXPECT_EQ(extract(handle, "p", folder().c_str(), "p.out"), E_EABORTED);
  EXPECT_EQ(read_file(dir_ / "p.out"), data);
}

TEST_F(ExtractionTest, WithoutCallbackTheResultIsTheWrites) {
  const std::vector<fx::Entry> entries = {stored("n", fx::bytes_of("n"))};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  plugin().SetProcessDataProc(handle.get(), nullptr);
  EXPECT_EQ(extract(handle, "n", folder().c_str(), "n.out"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "n.out"));
  EXPECT_EQ(extract(handle, "n", nullptr, (dir_ / "no" / "n.out").string()), E_ECREATE);
  EXPECT_TRUE(progress_log().reports.empty());
}

TEST_F(ExtractionTest, OneCallbackSlotServesEveryArchive) {
  const std::vector<fx::Entry> entries = {stored("e", fx::bytes_of("e"))};
  Handle first(write_archive(entries, "first.db"));
  Handle second(write_archive(entries, "second.db"));
  ASSERT_TRUE(first && second);
  plugin().SetProcessDataProc(first.get(), log_progress);
  plugin().SetProcessDataProc(second.get(), log_progress_second);
  EXPECT_EQ(extract(first, "e", folder().c_str(), "from-first"), 0);
  EXPECT_EQ(second_callback_calls, 1);
  EXPECT_TRUE(progress_log().reports.empty());
  // Closing an archive leaves the slot alone.
  plugin().SetProcessDataProc(first.get(), log_progress);
  plugin().CloseArchive(nullptr);
  EXPECT_EQ(extract(second, "e", folder().c_str(), "from-second"), 0);
  EXPECT_EQ(progress_log().reports.size(), 1u);
}

TEST_F(ExtractionTest, NullDestNameCreatesNothing) {
  const std::vector<fx::Entry> entries = {stored("e", fx::bytes_of("e"))};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "e"));
  std::string dest_path = folder();
  EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), nullptr), E_ECREATE);
  EXPECT_TRUE(progress_log().reports.empty());
}

// Failures of the entry itself: no file created, no report, the handle stays usable.
class EntryFailureTest : public ExtractionTest {
 protected:
  void expect_failure_then_recovery(const Handle& handle, int result, std::string_view good_key) {
    std::string dest_path = folder();
    std::string dest_name = "failed.out";
    // The first call may leave the archive held open by the handle, on
    // purpose; the same call again shows whether a failure leaves a file open.
    EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data()), result);
    const auto descriptors_before = open_descriptor_count();
    EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data()), result);
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "a failed extraction left a file open";
    EXPECT_FALSE(fs::exists(dir_ / "failed.out"));
    EXPECT_TRUE(progress_log().reports.empty());
    if (!good_key.empty()) {
      rewind_listing(handle.get());
      EXPECT_EQ(extract(handle, good_key, folder().c_str(), "good.out"), 0);
      EXPECT_TRUE(fs::exists(dir_ / "good.out"));
    }
  }
};

TEST_F(EntryFailureTest, ProcessFileBeforeAnyReadHeaderIsAMissingEntry) {
  const std::vector<fx::Entry> entries = {stored("nothing2", fx::bytes_of("x")), stored("z", fx::bytes_of("z"))};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  expect_failure_then_recovery(handle, E_BAD_DATA, "z");
}

TEST_F(EntryFailureTest, ArchiveDeletedAfterOpening) {
  const std::vector<fx::Entry> entries = {stored("d", fx::bytes_of("d"))};
  const std::string path = write_archive(entries);
  Handle handle(path);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "d"));
  fs::remove(path);
  expect_failure_then_recovery(handle, E_EOPEN, "");
  // The listing lives on in memory.
  tHeaderData header{};
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), 0);
}

// Another archive under the listed one's name, listing the same entry: its
// bytes are never taken for the listed entry's. Once with another size, once
// with the same size and a later time of last write.
TEST_F(EntryFailureTest, ArchiveReplacedAfterOpening) {
  for (const char* other : {"other bytes", "o"}) {
    SCOPED_TRACE(other);
    const std::vector<fx::Entry> listed = {stored("d", fx::bytes_of("d"))};
    const std::vector<fx::Entry> others = {stored("d", fx::bytes_of(other))};
    const std::string path = write_archive(listed);
    Handle handle(path);
    ASSERT_TRUE(handle);
    const auto listed_time = fs::last_write_time(path);
    const std::string replacement = write_bytes(fx::build_archive(others).bytes,
                                                "replacement.db");
    fs::last_write_time(replacement, listed_time + std::chrono::seconds(10));
    fs::rename(replacement, path);
    ASSERT_TRUE(seek_entry(handle.get(), "d"));
    expect_failure_then_recovery(handle, E_EOPEN, "");
  }
}

TEST_F(EntryFailureTest, ArchiveTruncatedAfterOpening) {
  const std::vector<fx::Entry> entries = {stored("t", fx::asset_data(5000, 1))};
  const std::string path = write_archive(entries);
  Handle handle(path);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "t"));
  fs::resize_file(path, 100);
  // No longer the file that was listed.
  expect_failure_then_recovery(handle, E_EOPEN, "");
}

struct ForgedCase {
  const char* name;
  fx::Bytes data;             // the data chunk's payload
  std::uint32_t offset;       // of the entry in the file
  std::uint32_t compressed_size;
  std::uint32_t real_size;
  int result;
};

void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }

class ForgedEntryTest : public EntryFailureTest, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedEntryTest, FailsCleanly) {
  const ForgedCase& c = GetParam();
  // A good entry after the forged one shows the handle still works.
  fx::Bytes data = c.data;
  const std::uint32_t good_offset = DATA_START + static_cast<std::uint32_t>(data.size());
  const fx::Bytes good = fx::bytes_of("good");
  data.insert(data.end(), good.begin(), good.end());
  const std::vector<fx::Record> records = {
      {"bad", c.real_size, c.compressed_size, 0, c.offset, std::nullopt},
      {"good", 4, 4, 0, good_offset, std::nullopt},
  };
  Handle handle(write_bytes(forged_archive(data, records), "forged.db"));
  ASSERT_TRUE(handle);
  // A test of the entry fails as its extraction does, and reports nothing.
  ASSERT_TRUE(seek_entry(handle.get(), "bad"));
  EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_TEST, nullptr, nullptr), c.result);
  EXPECT_TRUE(progress_log().reports.empty());
  rewind_listing(handle.get());
  ASSERT_TRUE(seek_entry(handle.get(), "bad"));
  expect_failure_then_recovery(handle, c.result, "good");
}

// A Plain archive of 27 bytes: one stored record "big" with real and
// compressed size 0xFFFFFFFF at offset 1. Offset plus size wraps to 0 in 32 bits.
TEST_F(EntryFailureTest, StoredEntryOf4GiBAtOffsetOne) {
  const fx::Bytes bytes = {
      std::byte{0x01}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x13}, std::byte{0x00},
      std::byte{0x00}, std::byte{0x00}, std::byte{0x15}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00},
      std::byte{0xCF}, std::byte{0xE3}, std::byte{0x22}, std::byte{0xE4}, std::byte{0x00}, std::byte{0x11},
      std::byte{0xBF}, std::byte{0xE8}, std::byte{0xFB}, std::byte{0xBE}, std::byte{0xBF}, std::byte{0x3C},
      std::byte{0x6C}, std::byte{0x60}, std::byte{0x18}};
  Handle handle(write_bytes(bytes, "big.db"));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "big"));
  expect_failure_then_recovery(handle, E_EREAD, "");
}

fx::Bytes lzo_of(std::size_t size) { return fx::lzo_compress(fx::asset_data(size, 8)); }
std::uint32_t lzo_size(std::size_t size) { return static_cast<std::uint32_t>(lzo_of(size).size()); }
fx::Bytes truncated(fx::Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Zeros up to `offset` in the file, then an LZO1X stream that opens with a
// literal run long enough to read tens of KB past whatever holds it.
fx::Bytes long_literal_run_at(std::uint32_t offset) {
  fx::Bytes data(offset - DATA_START, std::byte{0});
  data.push_back(std::byte{0x00});
  data.insert(data.end(), 200, std::byte{0x00});
  data.push_back(std::byte{0x01});
  const fx::Bytes tail = fx::asset_data(64, 3);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

// An entry larger than the window it is decoded through reaches the
// destination's folder before its stream fails near the end: what was at the
// destination stays as it was, and nothing new is left beside it.
TEST_F(EntryFailureTest, LargeEntryFailingLateLeavesWhatWasThere) {
  const fx::Bytes stream = fx::lzo_compress(fx::asset_data(10u << 20, 9));
  const fx::Bytes cut = truncated(stream, stream.size() - 64);
  const std::vector<fx::Record> records = {
      {"late", 10u << 20, static_cast<std::uint32_t>(cut.size()), 0, DATA_START, std::nullopt}};
  Handle handle(write_bytes(forged_archive(cut, records), "late.db"));
  ASSERT_TRUE(handle);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "where nothing was");
    fs::remove(dir_ / "failed.out");
    if (existing) fx::write_file(dir_ / "failed.out", fx::bytes_of("old"));
    rewind_listing(handle.get());
    ASSERT_TRUE(seek_entry(handle.get(), "late"));
    std::string dest_path = folder();
    std::string dest_name = "failed.out";
    EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data()), E_BAD_DATA);
    EXPECT_TRUE(progress_log().reports.empty());
    EXPECT_EQ(fs::exists(dir_ / "failed.out"), existing);
    if (existing) {
      EXPECT_EQ(read_file(dir_ / "failed.out"), fx::bytes_of("old"));
    }
    // The archive and, where it was, the old file: nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), existing ? 2 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forged, ForgedEntryTest,
    ::testing::Values(
        // Compressed data that does not decode to exactly real-size bytes.
        ForgedCase{"lzo_yields_fewer_bytes", lzo_of(1000), DATA_START, lzo_size(1000), 1500, E_BAD_DATA},
        ForgedCase{"lzo_yields_more_bytes", lzo_of(1000), DATA_START, lzo_size(1000), 999, E_BAD_DATA},
        ForgedCase{"lzo_stream_cut_short", truncated(lzo_of(1000), 40), DATA_START, 40, 1000, E_BAD_DATA},
        ForgedCase{"lzo_garbage", fx::Bytes(64, std::byte{0xFF}), DATA_START, 64, 1000, E_BAD_DATA},
        ForgedCase{"lzo_no_bytes", {}, DATA_START, 0, 1000, E_BAD_DATA},
        // Regions that reach past the end of the file.
        ForgedCase{"stored_one_byte_past_end", fx::bytes_of("abc"), DATA_START, 4000, 4000, E_EREAD},
        ForgedCase{"stored_far_past_end", fx::bytes_of("abc"), 1u << 20, 3, 3, E_EREAD},
        ForgedCase{"stored_wraps_32_bits", fx::bytes_of("abc"), 0xFFFFFFF0u, 0x100, 0x100, E_EREAD},
        ForgedCase{"compressed_past_end", lzo_of(1000), DATA_START, 100000, 1000, E_EREAD},
        // Sizes near 4 GiB: a view length summed in a 32-bit size_t wraps to
        // something small that fits in the file.
        ForgedCase{"stored_near_4GiB", fx::asset_data(100, 2), 0x20, 0xFFFFFFF0u, 0xFFFFFFF0u, E_EREAD},
        ForgedCase{"compressed_near_4GiB_past_64KiB", long_literal_run_at(65539), 65539, 0xFFFFFFFEu, 100000,
                   E_EREAD},
        // An empty region past the end of the file, at an offset that is no
        // multiple of any mapping granularity, cannot be mapped either.
        ForgedCase{"empty_stored_past_end", fx::bytes_of("abc"), 100001, 0, 0, E_EREAD}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace quarvel::test
