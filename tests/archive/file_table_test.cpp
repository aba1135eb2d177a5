// Table parser and key order: record bounds, lower-casing of A-Z only, byte
// order of keys and repeated names. Records come from the
// fixture writer's encode_records, cut or forged where a case needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/file_table.h"
#include "archive/table_decode.h"
#include "tests/archive/test_util.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

using fixture::Record;


Record record(std::string name, std::uint32_t seed = 1) {
  return Record{std::move(name), seed * 10, seed * 10, seed * 3, seed * 100, std::nullopt};
}

std::vector<std::string> keys_of(const FileTable& table) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : table) keys.emplace_back(key);
  return keys;
}

// ---------------------------------------------------------------------------
// Record bounds.

struct BoundsCase {
  const char* name;
  Bytes table_bytes;
  std::optional<Fault> fault;  // nullopt: parses
};

class ParseBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(ParseBounds, AcceptsOrRejectsWithFault) {
  const GuardedBytes guarded(GetParam().table_bytes);
  EXPECT_EQ(fault_of([&] { parse_table(guarded.span()); }),
            GetParam().fault);
}

// The opening follows the lengths while the table is still being decoded, in
// pieces: whatever it reports must be a fault the whole parse reports, and a
// table that parses must pass, however it is cut.
TEST_P(ParseBounds, LengthCheckOfAnyPrefixAgreesWithParse) {
  const Bytes& b = GetParam().table_bytes;
  std::size_t next = 0;
  for (std::size_t size = 0; size <= b.size(); ++size) {
    SCOPED_TRACE(testing::Message() << "first " << size << " bytes");
    const std::span<const std::byte> prefix(b.data(), size);
    const auto whole = fault_of([&] { check_record_lengths(prefix, 0); });
    const auto piecewise = fault_of([&] { next = check_record_lengths(prefix, next); });
    EXPECT_EQ(whole, piecewise);
    if (whole) {
      EXPECT_EQ(whole, GetParam().fault);
      return;
    }
  }
}

// The opening parses records as the decoder hands them over, a piece at a
// time, with a record cut at a hand-over handed over again with more behind
// it: in pieces of every size the result is the whole parse's, keys or fault.
TEST_P(ParseBounds, PiecewiseParseAgreesWithWholeParse) {
  const Bytes& b = GetParam().table_bytes;
  std::optional<std::vector<std::string>> whole_keys;
  if (!GetParam().fault) whole_keys = keys_of(parse_table(b));
  for (std::size_t piece = 1; piece <= b.size() + 1; ++piece) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece << " bytes");
    std::vector<std::string> keys;
    const auto fault = fault_of([&] {
      TableParser parser;
      std::size_t taken = 0;
      for (std::size_t have = std::min(piece, b.size()); have < b.size(); have = std::min(have + piece, b.size()))
        taken += parser.records(std::span<const std::byte>(b).subspan(taken, have - taken));
      keys = keys_of(parser.finish(std::span<const std::byte>(b).subspan(taken)));
    });
    EXPECT_EQ(fault, GetParam().fault);
    if (whole_keys && !fault) {
      EXPECT_EQ(keys, *whole_keys);
    }
  }
}

Bytes records(std::vector<Record> rs) { return fixture::encode_records(rs); }

Bytes with_length(std::string name, std::uint16_t entry_length) {
  Record r = record(std::move(name));
  r.entry_length = entry_length;
  return records({r});
}

Bytes cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

Bytes plus(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

const Bytes TWO_RECORDS = records({record("a\\one.dds"), record("b\\two.wav", 2)});

INSTANTIATE_TEST_SUITE_P(
    Records, ParseBounds,
    testing::Values(
        BoundsCase{"Empty", Bytes{}, std::nullopt},
        BoundsCase{"TwoWholeRecords", TWO_RECORDS, std::nullopt},
        BoundsCase{"Length260Name244", with_length(std::string(244, 'n'), 260), std::nullopt},
        BoundsCase{"Length261", with_length(std::string(245, 'n'), 261), Fault::entry_length},
        // Tested before anything else is read: a lone length field is enough.
        BoundsCase{"Length261Alone", bytes({0x05, 0x01}), Fault::entry_length},
        BoundsCase{"Length65535Alone", bytes({0xFF, 0xFF}), Fault::entry_length},
        BoundsCase{"Length16EmptyName", with_length("", 16), std::nullopt},
        BoundsCase{"Length15", plus(bytes({15, 0}), Bytes(15, std::byte{0})), Fault::entry_too_short},
        BoundsCase{"Length0", plus(bytes({0, 0}), Bytes(16, std::byte{0})), Fault::entry_too_short},
        BoundsCase{"TrailingLoneLength", plus(TWO_RECORDS, bytes({20, 0})), Fault::bad_index},
        BoundsCase{"ThirdRecordLength261", plus(TWO_RECORDS, bytes({0x05, 0x01})), Fault::entry_length},
        BoundsCase{"ThirdRecordLength15", plus(TWO_RECORDS, plus(bytes({15, 0}), Bytes(15, std::byte{0}))),
                   Fault::entry_too_short},
        BoundsCase{"TrailingOneByte", plus(TWO_RECORDS, bytes({20})), Fault::bad_index},
        BoundsCase{"CutInOffset", cut(TWO_RECORDS, 1), Fault::bad_index},
        BoundsCase{"CutBeforeOffset", cut(TWO_RECORDS, 4), Fault::bad_index},
        BoundsCase{"CutInName", cut(TWO_RECORDS, 8), Fault::bad_index},
        BoundsCase{"CutInFixedFields", cut(records({record("x")}), 10), Fault::bad_index},
        // The length claims more name than the bytes hold.
        BoundsCase{"LengthBeyondEnd", with_length("short", 100), Fault::bad_index}),
    case_name<BoundsCase>);

TEST(ParseTable, FieldsLandInTheirMembers) {
  const Record r{"Maps\\World.MAP", 1000, 400, 0xDEADBEEF, 0x12345678, std::nullopt};
  const FileTable table = parse_table(records({r}));
  ASSERT_EQ(table.size(), 1u);
  const TableEntry* e = table.find("maps\\world.map");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->real_size, 1000u);
  EXPECT_EQ(e->compressed_size, 400u);
  EXPECT_EQ(e->checksum, 0xDEADBEEFu);
  EXPECT_EQ(e->offset, 0x12345678u);
  EXPECT_TRUE(e->compressed);
  EXPECT_EQ(table.find("Maps\\World.MAP"), nullptr);  // keys are lower-case only
}

// ---------------------------------------------------------------------------
// Names and key order.

struct KeyCase {
  const char* name;
  std::vector<std::string> stored;    // names in record order
  std::vector<std::string> expected;  // keys in table order
};

class KeyOrder : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyOrder, KeysAreLoweredAndInByteOrder) {
  std::vector<Record> rs;
  for (const auto& n : GetParam().stored) rs.push_back(record(n));
  const FileTable table = parse_table(records(rs));
  EXPECT_EQ(keys_of(table), GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, KeyOrder,
    testing::Values(
        // Backslash 0x5C < underscore 0x5F < letters; a prefix comes first.
        KeyCase{"BackslashBeforeUnderscore", {"data_x", "data\\x", "data"}, {"data", "data\\x", "data_x"}},
        KeyCase{"EmptyNameFirst", {"b", "a", ""}, {"", "a", "b"}},
        KeyCase{"OnlyAsciiLettersLowered", {"DATA\xC4X@[`{Z"}, {"data\xC4x@[`{z"}},
        KeyCase{"HighBytesUnsigned", {"\xFF", "\x80", "z"}, {"z", "\x80", "\xFF"}},
        KeyCase{"EmbeddedNulKept", {"a\x01"s, "a\0b"s, "a"s}, {"a"s, "a\0b"s, "a\x01"s}},
        // A trailing 0x00 still makes the longer key: it is not padding.
        KeyCase{"TrailingNulAfterPrefix", {"data\0\0"s, "data\0"s, "data"s}, {"data"s, "data\0"s, "data\0\0"s}},
        KeyCase{"CaseVariantsMerge", {"Data\\Sky.DDS", "data\\sky.dds", "DATA\\SKY.dds"}, {"data\\sky.dds"}}),
    case_name<KeyCase>);

TEST(ParseTable, RepeatedNameKeepsLastRecordsValues) {
  const FileTable table =
      parse_table(records({record("Data\\Sky.DDS", 1), record("other", 5), record("data\\sky.dds", 2)}));
  ASSERT_EQ(table.size(), 2u);
  const TableEntry* e = table.find("data\\sky.dds");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->offset, 200u);
  EXPECT_EQ(e->checksum, 6u);
  EXPECT_EQ(table.begin()->first, "data\\sky.dds");
}

TEST(ParseTable, RepeatedNameAroundItsNulExtendedTwin) {
  // "a" and "a\0" agree in every byte that a zero-padded comparison sees.
  const FileTable table =
      parse_table(records({record("a", 1), record(std::string("a\0", 2), 2), record("A", 3)}));
  ASSERT_EQ(table.size(), 2u);
  ASSERT_NE(table.find("a"), nullptr);
  EXPECT_EQ(table.find("a")->offset, 300u);
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a", std::string("a\0", 2)}));
}

// Many names with long shared prefixes, repeats near and far in other cases,
// prefixes of each other and high bytes: the table must equal a plain ordered
// map filled record by record with the last record winning.
TEST(ParseTable, MatchesRecordByRecordReference) {
  const auto names = fixture::asset_names(3000, 5);
  std::vector<Record> rs;
  std::uint32_t n = 0;
  for (const std::string& name : names) {
    rs.push_back(record(name, ++n));
    if (n % 7 == 0) rs.push_back(record(name.substr(0, name.size() / 2), ++n));     // a prefix of it
    if (n % 11 == 0) rs.push_back(record(name + "\xC4\xFF.bak", ++n));            // longer, high bytes
    if (n % 5 == 0) {
      std::string upper = name;
      for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      rs.push_back(record(upper, ++n));  // right behind: same key
    }
    if (n % 13 == 0) {
      const std::string& earlier = names[n % 97];
      rs.push_back(record(earlier, ++n));  // far behind: same key
    }
  }
  rs.push_back(record("", ++n));
  std::map<std::string, std::uint32_t> reference;  // key -> offset of the last record
  for (const Record& r : rs) reference[lower_name(r.name)] = r.offset;

  const FileTable table = parse_table(records(rs));
  ASSERT_EQ(table.size(), reference.size());
  auto expected = reference.begin();
  for (const auto& [key, entry] : table) {
    ASSERT_EQ(std::string(key), expected->first);
    EXPECT_EQ(entry.offset, expected->second) << expected->first;
    ++expected;
  }
}

// Names from a few bytes that sort apart (NUL, letters of both cases, the
// separator, a high byte), of lengths around the eight-byte steps the sort
// reads, in record orders that split evenly, not at all or badly: the table
// must equal a plain ordered map filled record by record.
struct OrderCase {
  const char* name;
  std::size_t count;
  std::size_t longest;  // of the random tail
  std::uint32_t seed;
  enum Order { shuffled, ascending, descending, one_name } order;
};

class RecordOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(RecordOrder, MatchesRecordByRecordReference) {
  const OrderCase& c = GetParam();
  static const char ALPHABET[] = {'\0', 'a', 'A', 'b', '\\', '\xFF'};
  std::uint32_t state = c.seed;
  const auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.count; ++i) {
    // A shared stem of 0, 8 or 16 bytes, then a random tail of up to longest bytes.
    std::string name(8 * next(3), 'p');
    const std::size_t tail = next(static_cast<std::uint32_t>(c.longest + 1));
    for (std::size_t k = 0; k < tail; ++k) name += ALPHABET[next(sizeof ALPHABET)];
    names.push_back(c.order == OrderCase::one_name ? "Same\\Name" : name);
  }
  if (c.order == OrderCase::ascending) std::sort(names.begin(), names.end());
  if (c.order == OrderCase::descending) std::sort(names.rbegin(), names.rend());
  std::vector<Record> rs;
  std::map<std::string, std::uint32_t> reference;  // key -> offset of the last record
  for (const std::string& name : names) {
    rs.push_back(record(name, static_cast<std::uint32_t>(rs.size() + 1)));
    reference[lower_name(name)] = rs.back().offset;
  }

  const FileTable table = parse_table(records(rs));
  ASSERT_EQ(table.size(), reference.size());
  auto expected = reference.begin();
  for (const auto& [key, entry] : table) {
    ASSERT_EQ(std::string(key), expected->first);
    EXPECT_EQ(entry.offset, expected->second);
    ++expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecordOrder,
    testing::Values(OrderCase{"ShortNamesManyRepeats", 5000, 3, 1, OrderCase::shuffled},
                    OrderCase{"AroundWordSteps", 20000, 10, 2, OrderCase::shuffled},
                    OrderCase{"AroundWordStepsOther", 20000, 12, 3, OrderCase::shuffled},
                    OrderCase{"Ascending", 8000, 10, 4, OrderCase::ascending},
                    OrderCase{"Descending", 8000, 10, 5, OrderCase::descending},
                    OrderCase{"OneNameRepeated", 3000, 0, 6, OrderCase::one_name}),
    case_name<OrderCase>);

// ---------------------------------------------------------------------------
// Decoding straight into the table.

// What a table may declare against its stream: 16 MiB whatever the stream,
// else eight times it, summed in 64 bits (eight times a 2 GiB stream wraps a
// 32-bit size_t).
struct SizeCase {
  const char* name;
  std::size_t stream_bytes;
  std::uint32_t unpacked_size;
  bool allowed;
};

class TableSizeLimit : public testing::TestWithParam<SizeCase> {};

TEST_P(TableSizeLimit, AllowsUpToEightTimesTheStreamOrTheFloor) {
  EXPECT_EQ(table_size_allowed(GetParam().stream_bytes, GetParam().unpacked_size), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TableSizeLimit,
    testing::Values(SizeCase{"FloorFromOneByte", 1, TABLE_SIZE_FLOOR, true},
                    SizeCase{"PastFloorFromOneByte", 1, TABLE_SIZE_FLOOR + 1, false},
                    SizeCase{"EightTimes", 4u << 20, 32u << 20, true},
                    SizeCase{"PastEightTimes", 4u << 20, (32u << 20) + 1, false},
                    SizeCase{"LargestFromLargestChunk", 0x7FFFFFFBu, 0xFFFFFFFFu, true},
                    SizeCase{"LargestFromAQuarterOfIt", 0x1FFFFFFFu, 0xFFFFFFFFu, false}),
    case_name<SizeCase>);

std::vector<Record> real_shaped(std::size_t count) {
  std::vector<Record> rs;
  std::uint32_t offset = 8;
  std::uint32_t n = 0;
  for (const std::string& name : fixture::asset_names(count, 11)) {
    const std::uint32_t real = 512 + (++n * 2654435761u) % (1u << 20);
    rs.push_back(Record{name, real, n % 3 == 0 ? real : real / 2 + 17, n * 40503u, offset, std::nullopt});
    offset += real;
  }
  return rs;
}

// Real-shaped tables reach several hand-overs of the decoder, with records cut
// at each: the table is the one parse_table makes of the whole sequence.
TEST(DecodeTable, ManyRealShapedEntriesGiveTheWholeParsesTable) {
  const Bytes plain = records(real_shaped(30000));
  const Bytes stream = fixture::lzhuf_encode(plain);
  ASSERT_GT(plain.size(), 16 * 65536u);
  BitStack bits(stream);
  const FileTable table = decode_table(bits, static_cast<std::uint32_t>(plain.size()));
  const FileTable whole = parse_table(plain);
  ASSERT_EQ(table.size(), whole.size());
  auto expected = whole.begin();
  for (const auto& [key, entry] : table) {
    ASSERT_EQ(key, expected->first);
    EXPECT_EQ(entry.offset, expected->second.offset);
    EXPECT_EQ(entry.real_size, expected->second.real_size);
    EXPECT_EQ(entry.compressed_size, expected->second.compressed_size);
    EXPECT_EQ(entry.checksum, expected->second.checksum);
    ++expected;
  }
}

// Each table below has one defect; the decode ends with its fault, the
// decoder's own test of the size first, the limit next, both before any bit.
struct DecodeFaultCase {
  const char* name;
  Bytes (*stream)(const Bytes& plain);  // of the real-shaped table below
  std::uint32_t (*unpacked_size)(const Bytes& plain, const Bytes& stream);
  Fault fault;
  bool reads_no_bit;
};

class DecodeTableFault : public testing::TestWithParam<DecodeFaultCase> {};

TEST_P(DecodeTableFault, FailsWithTheFaultOfItsDefect) {
  // For entry_length, a record length of 261 as the fourth of a long table.
  std::vector<Record> rs = real_shaped(4000);
  Bytes plain = records(rs);
  if (GetParam().fault == Fault::entry_length) {
    const std::vector<Record> head(rs.begin(), rs.begin() + 3);
    plain = plus(plus(records(head), with_length(std::string(245, 'n'), 261)),
                 records(std::vector<Record>(rs.begin() + 3, rs.end())));
  }
  const Bytes stream = GetParam().stream(plain);
  BitStack bits(stream);
  EXPECT_EQ(fault_of([&] { decode_table(bits, GetParam().unpacked_size(plain, stream)); }),
            GetParam().fault);
  if (GetParam().reads_no_bit) {
    EXPECT_EQ(bits.current, bits.begin);
  }
}

Bytes whole_stream(const Bytes& plain) { return fixture::lzhuf_encode(plain); }
Bytes cut_stream(const Bytes& plain) { return cut(fixture::lzhuf_encode(plain), 1000); }
// Long enough for the decoder to reach past the floor: zeros behind the
// stream, never read by a decode that ends where the table does.
Bytes padded_stream(const Bytes& plain) { return plus(fixture::lzhuf_encode(plain), Bytes(1u << 20)); }
std::uint32_t plain_size(const Bytes& plain, const Bytes&) { return static_cast<std::uint32_t>(plain.size()); }
std::uint32_t past_limit(const Bytes&, const Bytes& stream) {
  return std::max<std::uint32_t>(TABLE_SIZE_FLOOR, static_cast<std::uint32_t>(MAX_TABLE_EXPANSION * stream.size())) + 1;
}
std::uint32_t unreachable(const Bytes&, const Bytes& stream) { return static_cast<std::uint32_t>(48 * stream.size() + 1); }

INSTANTIATE_TEST_SUITE_P(
    Defects, DecodeTableFault,
    testing::Values(DecodeFaultCase{"SizeBeyondTheLimit", padded_stream, past_limit, Fault::table_too_large, true},
                    DecodeFaultCase{"SizeNoStreamReaches", whole_stream, unreachable, Fault::bitstack, true},
                    DecodeFaultCase{"StreamCut", cut_stream, plain_size, Fault::bitstack, false},
                    // Seen in the first bytes handed over: the decode stops there.
                    DecodeFaultCase{"RecordLengthThenStreamCut", cut_stream, plain_size, Fault::entry_length, false}),
    case_name<DecodeFaultCase>);

}  // namespace
}  // namespace quarvel::test
