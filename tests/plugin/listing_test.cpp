// Opening, listing and the small exports, driven as a host drives them. The
// header values expected come from expected_host(), so the same cases hold for
// the Linux host and, under Wine, for the Windows ones.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "names/safe_name.h"
#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {
namespace {

namespace fx = fixture;
using namespace quarvel::host;

// Empty text gives no bytes (the fixture's bytes_of would copy from a null pointer).
fx::Entry stored(std::string name, std::string_view text) {
  return {std::move(name), text.empty() ? fx::Bytes{} : fx::bytes_of(text), false, {}};
}
fx::Entry packed(std::string name, std::size_t size, std::uint32_t seed) {
  return {std::move(name), fx::asset_data(size, seed), true, {}};
}

class ListingTest : public ScratchTest {};

TEST_F(ListingTest, ListsInKeyOrderAndRewindsAfterTheEnd) {
  // Stored order differs from key order; keys are lower-cased and compared as
  // unsigned bytes: '.' (2e) < '\\' (5c) < 'b' (62).
  const std::vector<fx::Entry> entries = {stored("B.txt", "b"), stored("ab", "ab"), stored("A\\z", "z"),
                                          stored("a\\", ""), stored("A.txt", "a")};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  const std::vector<std::string> keys = {"a.txt", "a\\", "a\\z", "ab", "b.txt"};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    tHeaderData header{};
    for (const std::string& key : keys) {
      ASSERT_EQ(plugin().ReadHeader(handle.get(), &header), 0);
      EXPECT_EQ(std::string(header.FileName), listed_form(key));
    }
    EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
  }
}

// Fixture: names that would put a file outside the host's target folder or on
// a Windows device, among them two that become one name. Each lists under its
// safe form in this host's convention, and extracting it right after its
// header writes that entry's own bytes, as a file manager joining the listed
// name to its target does. Keys are lower-case ASCII: the listing's order is
// theirs sorted.
TEST_F(ListingTest, HostileNamesListSafeAndExtractTheirOwnBytes) {
  struct Hostile {
    std::string key;
    std::string on_linux;    // with '/' as separator
    std::string on_windows;  // likewise
  };
  const std::vector<Hostile> hostile = {
      {"x\\..\\..\\..\\tmp\\f1.txt", "tmp/f1.txt", "tmp/f1.txt"},
      {"a\\.\\..\\..\\f2.txt", "f2.txt", "f2.txt"},
      {"..\\f3", "f3", "f3"},
      {"\\abs\\f4", "abs/f4", "abs/f4"},
      {"\\\\server\\share\\f5", "server/share/f5", "server/share/f5"},
      {"\\\\.\\f6", "f6", "f6"},
      {"\\\\?\\c:\\f7", "f7", "f7"},
      {"c:\\f8", "f8", "f8"},
      {"d:f9", "f9", "f9"},
      {"f10.txt:stream", "f10.txt:stream", "f10.txt_stream"},
      {"con", "con", "co_"},
      {"nul.txt", "nul.txt", "nu_.txt"},
      {"sub\\com1", "sub/com1", "sub/com_"},
      {"dir.\\f11", "dir./f11", "dir_/f11"},
      {"f12 ", "f12 ", "f12_"},
      {"...\\", "...", "___"},  // a folder entry
      {"b\\..\\same.txt", "same.txt", "same.txt"},
      {"same.txt", "same.txt", "same.txt"},
  };
  std::vector<fx::Entry> entries;
  for (const Hostile& h : hostile) entries.push_back(stored(h.key, h.key.back() == '\\' ? "" : "bytes of " + h.key));
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);

  std::vector<std::size_t> order(hostile.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hostile[a].key < hostile[b].key; });
  const char separator = expected_host().separator;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const Hostile& h = hostile[order[position]];
    const fx::Entry& entry = entries[order[position]];
    SCOPED_TRACE(h.key);
    const bool folder = h.key.back() == '\\';
    const std::string& listed = THIS_SYSTEM == NameRules::WINDOWS ? h.on_windows : h.on_linux;
    std::string expected = listed;
    std::replace(expected.begin(), expected.end(), '/', separator);
    if (folder && separator == '\\') expected += separator;
    tHeaderData header{};
    ASSERT_EQ(plugin().ReadHeader(handle.get(), &header), 0);
    EXPECT_EQ(std::string(header.FileName), expected);
    EXPECT_EQ(header.FileAttr, folder ? expected_host().folder_attr : expected_host().file_attr);
    if (folder) {
      EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_SKIP, nullptr, nullptr), 0);
      continue;
    }
    // A folder of its own per entry, so that the two same names cannot hide each other.
    const std::filesystem::path target = dir_ / "out" / std::to_string(position);
    std::filesystem::create_directories((target / listed).parent_path());
    std::string dest_path = target.string() + separator;
    EXPECT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), header.FileName), 0);
    EXPECT_EQ(read_file(target / listed), entry.data);
  }
  tHeaderData header{};
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
}

TEST_F(ListingTest, EmptyTableAnswersEndEveryTime) {
  Handle handle(write_archive({}));
  ASSERT_TRUE(handle);
  tHeaderData header{};
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), E_END_ARCHIVE);
}

TEST_F(ListingTest, HeaderFieldsOfStoredCompressedAndFolderEntries) {
  const std::vector<fx::Entry> entries = {stored("docs\\", ""), stored("docs\\note.txt", "twelve bytes"),
                                          packed("docs\\tex.dds", 5000, 9)};
  const fx::BuiltArchive built = fx::build_archive(entries);
  ASSERT_NE(built.records[2].compressed_size, built.records[2].real_size) << "fixture must compress";
  const std::string path = write_bytes(built.bytes, "fields.db");
  Handle handle(path);
  ASSERT_TRUE(handle);

  struct Expected {
    std::string key;
    bool folder;
    std::uint32_t pack_size;
    std::uint32_t unp_size;
  };
  const Expected expected[] = {
      {"docs\\", true, 0, 0},
      {"docs\\note.txt", false, 12, 12},
      {"docs\\tex.dds", false, built.records[2].compressed_size, 5000},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    tHeaderData header{};
    ASSERT_EQ(plugin().ReadHeader(handle.get(), &header), 0);
    EXPECT_EQ(std::string(header.ArcName), path);
    EXPECT_EQ(std::string(header.FileName), listed_form(e.key));
    EXPECT_EQ(static_cast<std::uint32_t>(header.PackSize), e.pack_size);
    EXPECT_EQ(static_cast<std::uint32_t>(header.UnpSize), e.unp_size);
    EXPECT_EQ(header.FileTime, expected_host().file_time);
    EXPECT_EQ(header.FileAttr, e.folder ? expected_host().folder_attr : expected_host().file_attr);
    // The table's checksum is never reported; the other fields stay clear.
    EXPECT_EQ(header.FileCRC, 0);
    EXPECT_EQ(header.Flags, 0);
    EXPECT_EQ(header.HostOS, 0);
    EXPECT_EQ(header.UnpVer, 0);
    EXPECT_EQ(header.Method, 0);
    EXPECT_TRUE(header.CmtBuf == nullptr);  // by value: the Linux record packs it unaligned
    EXPECT_EQ(header.CmtBufSize, 0);
    EXPECT_EQ(header.CmtSize, 0);
    EXPECT_EQ(header.CmtState, 0);
    plugin().ProcessFile(handle.get(), PK_SKIP, nullptr, nullptr);
  }
}

// The host's record sits in a larger buffer: ReadHeader must clear exactly the
// host's size and leave the canary after it alone, on every path it takes.
TEST_F(ListingTest, ReadHeaderWritesExactlyTheHostRecord) {
  const std::vector<fx::Entry> entries = {stored("one", "1")};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  const std::size_t size = expected_host().header_size;
  ASSERT_EQ(sizeof(tHeaderData), size);
  constexpr std::size_t CANARY = 64;
  constexpr unsigned char FILL = 0xA5;

  struct Case {
    const char* what;
    HANDLE_WCX handle;
    int result;
  };
  const Case cases[] = {{"entry", handle.get(), 0}, {"end", handle.get(), E_END_ARCHIVE}, {"null", nullptr, E_BAD_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) std::array<unsigned char, sizeof(tHeaderData) + CANARY> buffer;
    buffer.fill(FILL);
    auto* header = reinterpret_cast<tHeaderData*>(buffer.data());
    ASSERT_EQ(plugin().ReadHeader(c.handle, header), c.result);
    // Bytes no field of ours covers: the tail of FileName and the comment fields.
    EXPECT_EQ(buffer[300], 0);
    EXPECT_EQ(buffer[size - 1], 0);
    const bool canary_intact =
        std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(), [](unsigned char b) { return b == FILL; });
    EXPECT_TRUE(canary_intact);
    if (c.result != 0) {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size),
                              [](unsigned char b) { return b == 0; }));
    }
  }
}

// An archive path of 259 bytes fits the 260-byte field with its NUL; 260 does not.
struct PathLimitCase {
  const char* name;
  std::size_t path_length;
  bool empty_table;
  int first_result;
};

void PrintTo(const PathLimitCase& c, std::ostream* os) { *os << c.name; }

class PathLimitTest : public ScratchTest, public ::testing::WithParamInterface<PathLimitCase> {};

TEST_P(PathLimitTest, ArchivePathLengthDecidesTheFirstHeader) {
  const PathLimitCase& c = GetParam();
  const std::string base = (dir_ / "").string();
  const std::string suffix = ".db";
  ASSERT_LT(base.size() + suffix.size() + 1, c.path_length) << "scratch folder path too long for this case";
  const std::string file_name = std::string(c.path_length - base.size() - suffix.size(), 'p') + suffix;
  std::vector<fx::Entry> entries;
  if (!c.empty_table) entries.push_back(stored("x", "x"));
  const std::string path = write_archive(entries, file_name);
  ASSERT_EQ(path.size(), c.path_length);

  Handle handle(path);
  if (!handle && c.path_length >= NAME_FIELD_SIZE) GTEST_SKIP() << "this system cannot open paths this long";
  ASSERT_TRUE(handle);
  tHeaderData header{};
  EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), c.first_result);
  if (c.first_result == 0) {
    EXPECT_EQ(std::string(header.ArcName), path);
  } else {
    EXPECT_EQ(plugin().ReadHeader(handle.get(), &header), c.first_result) << "the cursor must not move";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PathLimitTest,
                         ::testing::Values(PathLimitCase{"fits", 259, false, 0},
                                           PathLimitCase{"too_long", 260, false, E_BAD_DATA},
                                           PathLimitCase{"too_long_empty_table", 260, true, E_END_ARCHIVE}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ListingTest, NullHandles) {
  tHeaderData header{};
  EXPECT_EQ(plugin().ReadHeader(nullptr, &header), E_BAD_DATA);
  for (const int operation : {PK_SKIP, PK_TEST, PK_EXTRACT}) {
    std::string dest = (dir_ / "null-handle").string();
    EXPECT_EQ(plugin().ProcessFile(nullptr, operation, nullptr, dest.data()), E_BAD_DATA) << operation;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "null-handle"));
  EXPECT_EQ(plugin().CloseArchive(nullptr), 0);
  plugin().SetProcessDataProc(nullptr, nullptr);
  plugin().SetChangeVolProc(nullptr, nullptr);
}

TEST_F(ListingTest, OpenArchiveFailsWithBadDataAndLeavesOpenResultOnSuccess) {
  const std::vector<fx::Entry> entries = {stored("one", "1")};
  struct Case {
    const char* what;
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {"missing file", (dir_ / "missing.db").string(), false},
      {"not a db archive", write_bytes(fx::bytes_of("just some text, no chunks here"), "text.db"), false},
      {"a folder", dir_.string(), false},
      {"a db archive", write_archive(entries), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string arc_name = c.path;
    tOpenArchiveData data{};
    data.ArcName = arc_name.data();
    data.OpenResult = 77;
    HANDLE_WCX handle = plugin().OpenArchive(&data);
    EXPECT_EQ(handle != nullptr, c.opens);
    EXPECT_EQ(data.OpenResult, c.opens ? 77 : E_BAD_DATA);
    EXPECT_EQ(plugin().CloseArchive(handle), 0);
    // Files are claimed by content: OpenArchive decides.
    EXPECT_EQ(plugin().CanYouHandleThisFile(arc_name.data()), 1);
  }
}

TEST(PackerCapsTest, AnswersByContentSearchTextHide) { EXPECT_EQ(plugin().GetPackerCaps(), 448); }

}  // namespace
}  // namespace quarvel::test
