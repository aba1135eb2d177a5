// quarvel-mount as users meet it: generated archives mounted in a scratch
// folder, their tree, sizes and bytes read back through the kernel, writes
// refused, damaged entries failing alone, and the mount going away cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_archives.h"
#include "tests/mount/mount_session.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

#define SKIP_WITHOUT_FUSE()                                    \
  do {                                                         \
    if (const auto reason = fuse_unavailable()) {              \
      GTEST_SKIP() << *reason;                                 \
    }                                                          \
  } while (false)

// 300'000 bytes is 2 × 131072 + 37856, so a whole read of a LARGE entry takes three requests of up
// to 128 KiB, the last one short.
constexpr std::size_t LARGE = 300'000;  // several FUSE reads of 128 KiB

// What the mount must show at one relative path: whether it is a folder, and for files the exact
// bytes a read returns.
struct Shown {
  bool folder;
  Bytes bytes;  // files only
};

// The archive every tree test mounts, and what the mount must show for it.
struct Assets {
  // Fed to the archive builder in this order; the order decides which of two colliding entries is
  // kept, because the earlier one wins.
  std::vector<fixture::Entry> entries;
  // Every path is in lower case with '/' separators, so "Textures\\Terrain" and
  // "textures\\terrain" meet in one folder. The "x" of "x\\..\\readme.txt" never appears. An entry
  // with no bytes is an empty file, and a name ending in '\\' is a folder.
  std::map<std::string, Shown> tree;  // relative path -> what is there
};

// Builds nine entries that show as ten paths: three folders come only from entry paths, "sounds"
// comes from its own entry, and two entries are dropped as collisions.
Assets assets() {
  Assets a;
  const Bytes text = fixture::bytes_of("Quarvel test archive.\n");
  const Bytes compressed = fixture::asset_data(LARGE, 1);
  const Bytes stored = fixture::asset_data(LARGE, 2);
  const Bytes first = fixture::bytes_of("first of two on one path");
  a.entries = {
      {"readme.txt", text, false, {}},
      {"Textures\\Terrain\\grass.dds", compressed, true, {}},
      {"textures\\terrain\\rock.dds", stored, false, {}},
      {"textures\\empty.dds", {}, false, {}},
      {"sounds\\", {}, false, {}},
      {"a/b.txt", first, false, {}},
      {"a\\b.txt", fixture::bytes_of("second"), false, {}},  // lists after "a/b.txt": a collision
      {"..\\evil.txt", compressed, true, {}},               // shown as "evil.txt"
      {"x\\..\\readme.txt", stored, false, {}},             // "readme.txt" once safe: a collision
  };
  a.tree = {
      {"readme.txt", {false, text}},
      {"textures", {true, {}}},
      {"textures/terrain", {true, {}}},
      {"textures/terrain/grass.dds", {false, compressed}},
      {"textures/terrain/rock.dds", {false, stored}},
      {"textures/empty.dds", {false, {}}},
      {"sounds", {true, {}}},
      {"a", {true, {}}},
      {"a/b.txt", {false, first}},
      {"evil.txt", {false, compressed}},
  };
  return a;
}

// Walks the mounted tree recursively and keys each entry by its path relative to the root, so keys
// match those in Assets::tree. Folders get empty bytes, and each file is read whole through the
// mount.
std::map<std::string, Shown> tree_of(const fs::path& root) {
  std::map<std::string, Shown> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root).string();
    tree[relative] = {e.is_directory(), e.is_directory() ? Bytes{} : read_file(e.path())};
  }
  return tree;
}

class MountTest : public ::testing::Test {
 protected:
  // Each test's archive and mount point are placed under this folder.
  ScratchFolder scratch_;
};

// Runs the tree test once for each ScrambleVariant given to INSTANTIATE_TEST_SUITE_P below.
class VariantMountTest : public MountTest, public ::testing::WithParamInterface<ScrambleVariant> {};

TEST_P(VariantMountTest, ShowsTheTreeSizesAndBytes) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  fixture::ArchiveOptions options;
  options.variant = GetParam();
  // Only the variant differs from the default build, so all three runs must show the same tree.
  const std::string archive = scratch_.put("assets.db", fixture::build_archive(a.entries, options).bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  // When mounting fails, the program's stderr is printed so the reason appears in the test log.
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;

  const auto shown = tree_of(mount.root());
  // Equal counts together with the lookups below mean no extra path is shown, such as the second
  // "a/b.txt" or a folder "x".
  ASSERT_EQ(shown.size(), a.tree.size());
  for (const auto& [relative, expected] : a.tree) {
    SCOPED_TRACE(relative);
    const auto at = shown.find(relative);
    ASSERT_NE(at, shown.end());
    EXPECT_EQ(at->second.folder, expected.folder);
    EXPECT_EQ(at->second.bytes, expected.bytes);
    struct stat st {};
    ASSERT_EQ(::stat((mount.root() / relative).c_str(), &st), 0);
    // The whole st_mode is compared, type bits included, so a folder must be exactly 0040755 and a
    // file exactly 0100644.
    EXPECT_EQ(st.st_mode, expected.folder ? 0040755u : 0100644u);
    EXPECT_EQ(st.st_uid, ::getuid());
    if (!expected.folder) {
      // Sizes are compared only for files; a folder's st_size is not checked.
      EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected.bytes.size());
    }
  }
  // The two entries left out are named by the path they would have had, each with its reason.
  const Ending end = mount.unmount();
  // The program must exit on its own with status 0 once unmounted; stderr is printed on failure.
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  EXPECT_NE(end.stderr_text.find("not showing an entry at 'a/b.txt': it lands on the path of an earlier entry"),
            std::string::npos)
      << end.stderr_text;
  EXPECT_NE(end.stderr_text.find("not showing an entry at 'readme.txt': it lands on the path of an earlier entry"),
            std::string::npos)
      << end.stderr_text;
  // No backslash may appear anywhere in stderr, so every message names entries by the path the
  // mount shows, not the stored one.
  EXPECT_EQ(end.stderr_text.find('\\'), std::string::npos) << end.stderr_text;
  // "..\\evil.txt" is shown under a shortened name and not dropped, so nothing about it may be
  // reported.
  EXPECT_EQ(end.stderr_text.find("evil"), std::string::npos) << end.stderr_text;
  // After unmount the mount point must no longer be mounted.
  EXPECT_FALSE(mount.mounted());
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantMountTest,
                         ::testing::Values(ScrambleVariant::ScrambledA, ScrambleVariant::Plain,
                                           ScrambleVariant::ScrambledB),
                         [](const ::testing::TestParamInfo<ScrambleVariant>& param) {
                           // Gives each instance a readable name. Plain falls to the default
                           // branch.
                           switch (param.param) {
                             case ScrambleVariant::ScrambledA: return std::string("ScrambledA");
                             case ScrambleVariant::ScrambledB: return std::string("ScrambledB");
                             default: return std::string("Plain");
                           }
                         });

// Reads both a compressed and a stored entry at offsets and lengths that straddle 4 KiB pages, 128
// KiB requests and the end of the file.
TEST_F(MountTest, ReadsAtOddOffsetsAndLengths) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  const std::string archive = scratch_.put("assets.db", fixture::build_archive(a.entries).bytes);
  // An 8 MiB cache is far larger than the two 300'000-byte entries, so both fit in it.
  MountSession mount(archive, scratch_.path() / "mnt", {"--cache-size=8M"});
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  // Worked ends: {LARGE - 1, 10} returns 1 byte, {LARGE, 5} and {LARGE + 4096, 3} return 0, and
  // {7, LARGE} returns 299993. {131071, 131074} ends at 262145, crossing both 131072 and 262144.
  const Span spans[] = {{0, 1},          {1, 4095},          {4095, 4097},      {131071, 131074},
                        {7, LARGE},      {LARGE - 1, 10},    {LARGE, 5},        {LARGE + 4096, 3},
                        {65537, 200000}, {262143, 1}};
  // grass.dds is stored compressed and rock.dds stored plain, so both read paths are exercised.
  for (const char* name : {"textures/terrain/grass.dds", "textures/terrain/rock.dds"}) {
    const Bytes& whole = a.tree.at(name).bytes;
    const int fd = ::open((mount.root() / name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << name;
    for (const Span& s : spans) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(s.offset) + " for " + std::to_string(s.length));
      Bytes got(s.length);
      const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(s.offset));
      // Clamps to what lies before the end: 0 at or past it, otherwise the shorter of the length
      // and the bytes that remain.
      const std::size_t expected = s.offset >= whole.size() ? 0 : std::min(s.length, whole.size() - s.offset);
      ASSERT_EQ(n, static_cast<ssize_t>(expected));
      // Only the bytes pread returned are compared.
      got.resize(expected);
      // The min keeps the start iterator inside `whole` even when the offset lies past its end; in
      // that case zero bytes are compared.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(s.offset, whole.size()))));
    }
    ::close(fd);
  }
}

// Compressed entries that one request reads whole are decoded straight into
// the reply; larger ones go through the decode cache. Sizes around a page and
// around the kernel's largest request, each read whole, then in pieces.
TEST_F(MountTest, CompressedEntriesOfEverySizeReadBack) {
  SKIP_WITHOUT_FUSE();
  // Sizes sit one below, at and one above 4096, 131072 and 1 MiB, plus 65536.
  const std::size_t sizes[] = {1, 4095, 4096, 4097, 65536, 131071, 131072, 131073, 1u << 20, (1u << 20) + 1};
  std::vector<fixture::Entry> entries;
  for (const std::size_t size : sizes) {
    std::string name = "e";
    name += std::to_string(size);
    // Seeding each entry with its own size gives each one different bytes, so a mixed-up entry
    // would not compare equal.
    entries.push_back({name, fixture::asset_data(size, static_cast<std::uint32_t>(size)), true, {}});
  }
  const std::string archive = scratch_.put("sizes.db", fixture::build_archive(entries).bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  for (const fixture::Entry& e : entries) {
    EXPECT_EQ(read_file(mount.root() / e.name), e.data) << e.name;
  }
  for (const fixture::Entry& e : entries) {
    // O_DIRECT asks the kernel to skip its page cache, so the 1000-byte pieces reach the mount
    // instead of being served from pages filled by the whole reads above.
    const int fd = ::open((mount.root() / e.name).c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0) << e.name;
    Bytes got(e.data.size());
    std::size_t done = 0;
    // n starts at 1 only to enter the loop. The loop ends when a read returns 0 or the buffer is
    // full. For a size of 4097 it makes four reads of 1000 and one of 97.
    for (ssize_t n = 1; n > 0 && done < got.size(); done += static_cast<std::size_t>(n)) {
      n = ::pread(fd, got.data() + done, std::min<std::size_t>(got.size() - done, 1000), static_cast<off_t>(done));
      // On an error the loop exits before adding n, so `done` stays valid, and the comparison
      // below fails on the short data.
      if (n < 0) break;
    }
    ::close(fd);
    EXPECT_EQ(got, e.data) << e.name << " in pieces";
  }
}

TEST_F(MountTest, ReadersOfOneEntryInParallelGetItsBytes) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  const std::string archive = scratch_.put("assets.db", fixture::build_archive(a.entries).bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  // Six readers: even slots read grass.dds and odd slots read rock.dds, three of each at once.
  std::vector<Bytes> got(6);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const char* name = i % 2 == 0 ? "textures/terrain/grass.dds" : "textures/terrain/rock.dds";
    // i and name are copied into each thread. Each thread writes only its own slot of `got`, so
    // the shared vector needs no lock.
    readers.emplace_back([&, i, name] { got[i] = read_file(mount.root() / name); });
  }
  for (std::thread& t : readers) t.join();
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], a.tree.at(i % 2 == 0 ? "textures/terrain/grass.dds" : "textures/terrain/rock.dds").bytes);
  }
}

// Two large compressed entries read a piece of each in turn: each is decoded
// once (-d names every decode) and read back whole.
TEST_F(MountTest, TwoEntriesReadInTurnAreDecodedOnceEach) {
  SKIP_WITHOUT_FUSE();
  constexpr std::size_t SIZE = 3u << 20;  // kept in a temporary file
  // 3 MiB in 128 KiB pieces is 24 pieces per entry, read alternately between the two entries: 48
  // preads in all.
  constexpr std::size_t PIECE = 128u << 10;
  const fixture::Entry entries[] = {{"one.dds", fixture::asset_data(SIZE, 11), true, {}},
                                    {"two.dds", fixture::asset_data(SIZE, 12), true, {}}};
  const std::string archive = scratch_.put("two.db", fixture::build_archive(entries).bytes);
  // The program is started with -d.
  MountSession mount(archive, scratch_.path() / "mnt", {"-d"});
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  int fds[2];
  Bytes got[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::open((mount.root() / entries[i].name).c_str(), O_RDONLY);
    ASSERT_GE(fds[i], 0) << entries[i].name;
    got[i].resize(SIZE);
  }
  for (std::size_t at = 0; at < SIZE; at += PIECE) {
    for (int i = 0; i < 2; ++i) {
      // SIZE is a whole number of pieces, so every pread must return a full PIECE.
      ASSERT_EQ(::pread(fds[i], got[i].data() + at, PIECE, static_cast<off_t>(at)), static_cast<ssize_t>(PIECE));
    }
  }
  for (int i = 0; i < 2; ++i) {
    ::close(fds[i]);
    EXPECT_EQ(got[i], entries[i].data) << entries[i].name;
  }
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0);
  for (const fixture::Entry& e : entries) {
    // The quoted name is searched for, so "one.dds" cannot match inside another name.
    const std::string line = "decoded '" + e.name + "'";
    const std::size_t first = end.stderr_text.find(line);
    EXPECT_NE(first, std::string::npos) << e.name;
    // A second match after the first means the entry was decoded again while the other entry was
    // being read.
    EXPECT_EQ(end.stderr_text.find(line, first + 1), std::string::npos) << e.name << " decoded more than once";
  }
}

// Sets an environment variable for the programs started while it lives.
class EnvironmentFor {
 public:
  // Remembers whether the variable was set and its old value, then overwrites it. Programs started
  // afterwards inherit the new value.
  EnvironmentFor(const char* name, const std::string& value) : name_(name) {
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    if (had_) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;
  ~EnvironmentFor() {
    // Puts the old value back, or removes the variable when it was not set before.
    if (had_) ::setenv(name_, was_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  // The pointer is held as given, so the name it points to must outlive this object. Every call
  // here passes a literal.
  const char* name_;
  bool had_ = false;
  std::string was_;
};

// Bytes of the unnamed files (cache files, in a folder or in memory) the program holds open.
std::uint64_t unnamed_file_bytes(pid_t pid) {
  std::uint64_t total = 0;
  // The process's open descriptors are listed under /proc/<pid>/fd, each as a symbolic link to
  // what it refers to.
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const fs::directory_entry& fd : fs::directory_iterator(fds)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    struct stat st {};
    // A link target ending in " (deleted)" marks a file with no name left, or a memory file. stat
    // follows the link to the open file itself. Descriptors whose link cannot be read are skipped.
    if (ec || !target.ends_with(" (deleted)") || ::stat(fd.path().c_str(), &st) != 0) continue;
    // Each file counts the larger of its length and its allocated space (st_blocks is in 512-byte
    // units), so neither a sparse file nor an over-allocated one is undercounted.
    total += std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                     static_cast<std::uint64_t>(st.st_blocks) * 512);
  }
  return total;
}

// A compressed entry far larger than --cache-size, which its archive holds
// in little: its first byte, then all of it, read through the mount, while
// the cache files the program holds never exceed the cache size, whether
// they are in the cache folder or in memory (no folder can be used).
TEST_F(MountTest, TheCacheStaysWithinItsSizeWhateverTheEntrysSize) {
  SKIP_WITHOUT_FUSE();
  // 64 MiB decoded against an 8 MiB cache: the entry is eight times the cache.
  constexpr std::size_t SIZE = 64u << 20;
  constexpr std::uint64_t CACHE = 8u << 20;
  Bytes data(SIZE);
  // The byte pattern repeats every 13 bytes inside each 4 KiB block. For example, i = 4097 gives 1
  // × 7 + 4097 % 13 = 7 + 2 = 9. Such data compresses to little.
  for (std::size_t i = 0; i < SIZE; ++i) data[i] = static_cast<std::byte>((i / 4096) * 7 + i % 13);
  const fixture::Entry entries[] = {{"big/repeated.dds", data, true, {}}};
  const std::string archive = scratch_.put("big.db", fixture::build_archive(entries).bytes);
  // A regular file: a cache home beneath it ("file/cache") can never be created as a folder, which
  // leaves only memory for the cache.
  const std::string not_a_folder = scratch_.put("file", fixture::bytes_of("x"));
  struct Case {
    const char* where;
    std::string cache_home;
  };
  const Case cases[] = {
      {"in the cache folder", (scratch_.path() / "cache").string()},
      {"in memory", not_a_folder + "/cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Set before the mount starts so the program inherits it, and restored at the end of each
    // pass, before the next case sets its own value.
    const EnvironmentFor cache_home("XDG_CACHE_HOME", c.cache_home);
    MountSession mount(archive, scratch_.path() / "mnt", {"--cache-size=8M"});
    ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
    const fs::path file = mount.root() / "big" / "repeated.dds";
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char first = 0;
    ASSERT_EQ(::read(fd, &first, 1), 1);
    EXPECT_EQ(static_cast<std::byte>(first), data[0]);
    // Measured after only the first byte is read. Even then, the decode must not have grown the
    // cache past its size.
    EXPECT_LE(unnamed_file_bytes(mount.pid()), CACHE);
    ::close(fd);
    EXPECT_EQ(read_file(file), data);
    // Measured again after the whole 64 MiB has been read.
    EXPECT_LE(unnamed_file_bytes(mount.pid()), CACHE);
    const Ending end = mount.unmount();
    EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
    // Only the memory case must report where decoded entries are kept.
    if (std::string(c.where) == "in memory") {
      EXPECT_NE(end.stderr_text.find("decoded entries are kept in memory"), std::string::npos) << end.stderr_text;
    }
  }
}

// Readers far apart in an entry larger than the cache's room for it, each
// going on through it, each get its bytes: a reader whose bytes a shared
// decode has let go gets a decode of its own.
TEST_F(MountTest, ReadersFarApartInAnEntryLargerThanItsRoomGetItsBytes) {
  SKIP_WITHOUT_FUSE();
  // 40 MiB against an 8 MiB cache, so no single decode can hold the whole entry.
  constexpr std::size_t SIZE = 40u << 20;
  constexpr std::size_t PIECE = 256u << 10;
  const Bytes data = fixture::asset_data(SIZE, 31);
  const fixture::Entry entries[] = {{"large.dds", data, true, {}}};
  const std::string archive = scratch_.put("large.db", fixture::build_archive(entries).bytes);
  MountSession mount(archive, scratch_.path() / "mnt", {"--cache-size=8M"});
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  const fs::path file = mount.root() / "large.dds";
  // Readers start at 0, 20 MiB and 10 MiB and each reads to the end of the entry, so they stay far
  // apart in it.
  const std::size_t starts[] = {0, SIZE / 2, SIZE / 4};
  std::vector<char> same(std::size(starts), 0);  // one byte each: threads write their own
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < std::size(starts); ++r) {
    readers.emplace_back([&, r] {
      const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT);
      // If open fails, the reader's slot stays 0 and the check below fails for that reader.
      if (fd < 0) return;
      Bytes got(SIZE - starts[r]);
      std::size_t done = 0;
      while (done < got.size()) {
        const ssize_t n = ::pread(fd, got.data() + done, std::min(PIECE, got.size() - done),
                                  static_cast<off_t>(starts[r] + done));
        // Stops on an error or an early end of file. The `done` check below then fails the reader.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      // A reader passes only if it got every byte from its start to the end and those bytes match
      // the source.
      same[r] = done == got.size() && std::equal(got.begin(), got.end(), data.begin() + static_cast<std::ptrdiff_t>(starts[r]));
    });
  }
  for (std::thread& t : readers) t.join();
  for (std::size_t r = 0; r < std::size(starts); ++r) EXPECT_TRUE(same[r]) << "reader from " << starts[r];
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  // No read may have been reported as failed, even though readers had to decode on their own.
  EXPECT_EQ(end.stderr_text.find("cannot read"), std::string::npos) << end.stderr_text;
}

// A cache folder that cannot take what a read needs (here: past the user's
// file size limit) fails the read and says why, naming the folder and the
// size, in the paths the mount shows.
TEST_F(MountTest, ACacheThatCannotHoldAReadSaysWhereAndHowMuch) {
  SKIP_WITHOUT_FUSE();
  // 3 MiB is larger than the 1 MiB file size limit set below, so the cache cannot hold a decode of
  // this entry.
  const Bytes data = fixture::asset_data(3u << 20, 21);
  // Stored with a backslash, but the message must name it as "big/one.dds".
  const fixture::Entry entries[] = {{"big\\one.dds", data, true, {}}};
  const std::string archive = scratch_.put("big.db", fixture::build_archive(entries).bytes);
  const fs::path cache_home = scratch_.path() / "cache";
  const EnvironmentFor cache(("XDG_CACHE_HOME"), cache_home.string());
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  // Only the soft limit is lowered. The started program inherits it across fork and exec.
  small.rlim_cur = 1u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  MountSession mount(archive, scratch_.path() / "mnt");
  // Restored before the ASSERT below, so the test process gets its own limit back even when
  // mounting failed.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  const int fd = ::open((mount.root() / "big" / "one.dds").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  errno = 0;
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
  // The mount reports the cache's failure as ENOSPC, not as EIO.
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  // The message names the folder under the cache home, "quarvel-mount", and the needed size
  // rounded to whole MiB: 3.
  const std::string expected = "cannot read 'big/one.dds': the cache folder '" +
                               (cache_home / "quarvel-mount").string() + "' cannot hold the 3 MiB a read needs";
  EXPECT_NE(end.stderr_text.find(expected), std::string::npos) << end.stderr_text;
}

TEST_F(MountTest, RefusesEveryWrite) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  const std::string archive = scratch_.put("assets.db", fixture::build_archive(a.entries).bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  const std::string file = (mount.root() / "readme.txt").string();
  const std::string folder = (mount.root() / "textures").string();
  const std::string fresh = (mount.root() / "new").string();
  // A successful open is closed at once so it does not leak. The fd is returned for the check that
  // expects -1.
  const auto opened = [](const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0) ::close(fd);
    return fd;
  };
  struct Write {
    const char* what;
    std::function<int()> call;
  };
  // Each call that would change the tree, a file's bytes, or its metadata.
  const Write writes[] = {
      {"open for writing", [&] { return opened(file, O_WRONLY); }},
      {"open for reading and writing", [&] { return opened(file, O_RDWR); }},
      {"open to truncate", [&] { return opened(file, O_RDONLY | O_TRUNC); }},
      {"create", [&] { return opened(fresh, O_WRONLY | O_CREAT); }},
      {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
      {"mkdir", [&] { return ::mkdir(fresh.c_str(), 0755); }},
      {"unlink", [&] { return ::unlink(file.c_str()); }},
      {"rmdir", [&] { return ::rmdir(folder.c_str()); }},
      {"rename", [&] { return ::rename(file.c_str(), fresh.c_str()); }},
      {"symlink", [&] { return ::symlink("readme.txt", fresh.c_str()); }},
      {"link", [&] { return ::link(file.c_str(), fresh.c_str()); }},
      {"chmod", [&] { return ::chmod(file.c_str(), 0600); }},
      {"utimes", [&] { return ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }},
      {"setxattr", [&] { return ::setxattr(file.c_str(), "user.x", "1", 1, 0); }},
  };
  for (const Write& w : writes) {
    // errno is cleared first, so an EROFS left over from an earlier call cannot pass the check.
    errno = 0;
    EXPECT_EQ(w.call(), -1) << w.what;
    EXPECT_EQ(errno, EROFS) << w.what;
  }
  // After all the attempts, readme.txt still reads back unchanged.
  EXPECT_EQ(read_file(file), a.tree.at("readme.txt").bytes);
}

TEST_F(MountTest, ADamagedEntryFailsAloneAndIsNamedOnce) {
  SKIP_WITHOUT_FUSE();
  // Entry data at DATA_START: a good stored entry, then LZO bytes with the
  // middle cut out, and a stored entry whose region runs past the end.
  const Bytes good = fixture::bytes_of("good bytes");
  Bytes lzo = fixture::lzo_compress(fixture::asset_data(50'000, 3));
  // Removes bytes 100 to 399 from the compressed stream, so decoding it cannot produce the 50'000
  // bytes its record claims.
  lzo.erase(lzo.begin() + 100, lzo.begin() + 400);
  Bytes data = good;
  data.insert(data.end(), lzo.begin(), lzo.end());
  // The compressed bytes follow "good bytes", so they start 10 bytes after DATA_START.
  const auto lzo_at = static_cast<std::uint32_t>(DATA_START + good.size());
  // past_end.dds claims 1'000'000 bytes from DATA_START, far more than the archive's data holds.
  const fixture::Record records[] = {
      {"good.txt", static_cast<std::uint32_t>(good.size()), static_cast<std::uint32_t>(good.size()), 0, DATA_START, {}},
      {"cut.dds", 50'000, static_cast<std::uint32_t>(lzo.size()), 0, lzo_at, {}},
      {"past_end.dds", 1'000'000, 1'000'000, 0, DATA_START, {}},
  };
  const std::string archive = scratch_.put("damaged.db", archive_with_records(data, records));
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  for (const char* name : {"cut.dds", "past_end.dds"}) {
    // Each damaged entry is read twice. Both reads must fail, yet below each entry must be named
    // only once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = ::open((mount.root() / name).c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << name;
      char buffer[4096];
      errno = 0;
      EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1) << name;
      EXPECT_EQ(errno, EIO) << name;
      ::close(fd);
    }
  }
  // The intact entry beside the damaged ones still reads back.
  EXPECT_EQ(read_file(mount.root() / "good.txt"), good);
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  for (const char* name : {"'cut.dds'", "'past_end.dds'"}) {
    const std::size_t first = end.stderr_text.find(name);
    EXPECT_NE(first, std::string::npos) << end.stderr_text;
    // A second mention of the same quoted name means the failure was reported again on the second
    // attempt.
    EXPECT_EQ(end.stderr_text.find(name, first + 1), std::string::npos) << end.stderr_text;
  }
}

TEST_F(MountTest, AnArchiveThatChangesOrGoesFailsReadsWithEio) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  const fixture::BuiltArchive built = fixture::build_archive(a.entries);
  const std::string archive = scratch_.put("assets.db", built.bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  const fs::path rock = mount.root() / "textures/terrain/rock.dds";
  const int fd = ::open(rock.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The file is cut to half its size in place while rock.dds is open, so it is the same file with
  // a new size.
  fs::resize_file(archive, built.bytes.size() / 2);  // in place: same file, new size
  char buffer[4096];
  errno = 0;
  // The read fails with EIO rather than returning old or short bytes.
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
  // With the archive removed, either opening the next entry or reading it must fail. The errno of
  // whichever step failed must be EIO.
  fs::remove(archive);
  const int grass = ::open((mount.root() / "textures/terrain/grass.dds").c_str(), O_RDONLY);
  errno = 0;
  EXPECT_EQ(grass < 0 ? -1 : ::read(grass, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  if (grass >= 0) ::close(grass);
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
}

// Bytes the kernel kept from before a change in place must not be served
// after it: once the change is seen, every file's pages are dropped. The drop
// runs beside the request that saw the change, so the test waits for it.
TEST_F(MountTest, PagesReadBeforeAChangeInPlaceAreDropped) {
  SKIP_WITHOUT_FUSE();
  const Assets a = assets();
  const fixture::BuiltArchive built = fixture::build_archive(a.entries);
  const std::string archive = scratch_.put("assets.db", built.bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  const fs::path rock = mount.root() / "textures/terrain/rock.dds";
  const fs::path grass = mount.root() / "textures/terrain/grass.dds";
  // Both files are read whole before the change, so the kernel holds their pages.
  ASSERT_EQ(read_file(rock), a.tree.at("textures/terrain/rock.dds").bytes);
  ASSERT_EQ(read_file(grass), a.tree.at("textures/terrain/grass.dds").bytes);

  Bytes rewritten = built.bytes;  // cut and rewritten in place: same size, other bytes, a later time
  // Inverting every byte keeps the size and changes all of the contents.
  for (std::byte& b : rewritten) b = ~b;
  fixture::write_file(archive, rewritten);
  // Pushing the modification time two seconds later guarantees it differs from the time before,
  // even if the rewrite landed within the same timestamp tick.
  const auto later = fs::last_write_time(archive) + std::chrono::seconds(2);
  fs::last_write_time(archive, later);

  char buffer[4096];
  const int text = ::open((mount.root() / "readme.txt").c_str(), O_RDONLY);  // never read: the change is seen
  ASSERT_GE(text, 0);
  errno = 0;
  // readme.txt was never read before, so the kernel has no pages for it. This read reaches the
  // program, which sees the change and fails it.
  EXPECT_EQ(::read(text, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  ::close(text);
  for (const fs::path& file : {rock, grass}) {
    SCOPED_TRACE(file.string());
    bool failed = false;
    // Waits up to 200 × 25 ms = 5 s for the drop that runs beside that request. A file passes once
    // a read of it fails.
    for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      // Counts as failed when either the open fails or pread fails with EIO. A successful read
      // means old pages are still being served.
      failed = fd < 0 || (::pread(fd, buffer, sizeof buffer, 0) < 0 && errno == EIO);
      if (fd >= 0) ::close(fd);
      if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(failed) << "still served the bytes read before the change";
  }
  const Ending end = mount.unmount();
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
}

TEST_F(MountTest, ListsTwoHundredThousandEntries) {
  SKIP_WITHOUT_FUSE();
  constexpr std::size_t COUNT = 200'000;
  const Bytes data = fixture::bytes_of("x");
  std::vector<fixture::Record> records;
  for (std::string& name : fixture::asset_names(COUNT, 7)) {
    // Each record points at the same single byte at DATA_START, so the archive stays small while
    // listing 200'000 entries.
    records.push_back({std::move(name), 1, 1, 0, DATA_START, {}});
  }
  const std::string archive = scratch_.put("many.db", archive_with_records(data, records));
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  std::size_t files = 0;
  // Only regular files are counted; folders made from the names are walked but not counted.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(mount.root())) {
    if (e.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, COUNT);
}

TEST_F(MountTest, AnInterruptInTheForegroundUnmounts) {
  SKIP_WITHOUT_FUSE();
  const std::string archive = scratch_.put("assets.db", fixture::build_archive(assets().entries).bytes);
  MountSession mount(archive, scratch_.path() / "mnt");
  ASSERT_TRUE(mount.mounted()) << mount.ending().stderr_text;
  // Sends SIGINT to the program running in the foreground. It must unmount and exit with status 0.
  const Ending end = mount.interrupt(SIGINT);
  EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  EXPECT_FALSE(mount.mounted());
}

}  // namespace
}  // namespace quarvel::test
