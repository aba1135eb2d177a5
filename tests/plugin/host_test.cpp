// quarvel-host's commands, run in-process against the built plug-in: the
// listing, extraction with and without patterns, hostile entry names that
// must stay inside the destination, and the one-line errors.
#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_under_test.h"
#include "tools/host_commands.h"
#include "tools/name_safety.h"
#include "tools/name_text.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;
using namespace std::string_literals;

// Result of one in-process host run: the exit status plus everything written to each stream, so a
// test can check the code, the text and that stderr holds exactly one line.
struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// Builds the argument list a command line would give, with "--plugin <path>" in front unless the
// case brings its own. The "no plug-in" case passes false and names a missing library itself.
HostRun run(std::vector<std::string> args, bool with_plugin = true) {
  if (with_plugin) args.insert(args.begin(), {"--plugin", plugin_path()});
  std::ostringstream out;
  std::ostringstream err;
  const int status = tools::run_host(args, {out, err, false});
  return {status, out.str(), err.str()};
}

// Counts newline characters, so a message ending in one newline counts as one line and text
// without a trailing newline counts as zero.
std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Empty text gives no bytes (the fixture's bytes_of would copy from a null pointer).
fx::Entry stored(std::string name, std::string_view text) {
  return {std::move(name), text.empty() ? fx::Bytes{} : fx::bytes_of(text), false, {}};
}

class HostTest : public ScratchTest {
 protected:
  std::string sample_archive() {
    // Three files and two folder entries ending in a backslash; only Stone.dds is packed. Its
    // capital S is kept here because the extraction test expects it on disk as stone.dds.
    const std::vector<fx::Entry> entries = {
        stored("readme.txt", "read me"),
        stored("textures\\", ""),
        {"textures\\Stone.dds", fx::asset_data(4000, 1), true, {}},
        stored("sounds\\ui\\click.wav", "RIFF"),
        stored("empty\\", ""),
    };
    return write_archive(entries, "sample.db");
  }
};

TEST_F(HostTest, ListShowsSizesFolderFlagAndNames) {
  const HostRun r = run({"list", sample_archive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Packed"), std::string::npos);
  // The stored "read me" is 7 bytes, so both the packed and unpacked columns read 7.
  EXPECT_NE(r.out.find(" 7           7          readme.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("yes     " + listed_name("textures\\")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(listed_name("sounds\\ui\\click.wav")), std::string::npos);
  EXPECT_NE(r.out.find("3 files, 2 folders"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(HostTest, ExtractsEverythingIntoFolders) {
  const fs::path dest = dir_ / "out";
  const HostRun r = run({"extract", sample_archive(), dest.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dest / "readme.txt"), fx::bytes_of("read me"));
  EXPECT_EQ(read_file(dest / "textures" / "stone.dds"), fx::asset_data(4000, 1));
  EXPECT_EQ(read_file(dest / "sounds" / "ui" / "click.wav"), fx::bytes_of("RIFF"));
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
  EXPECT_NE(r.out.find("extracted 3 files"), std::string::npos) << r.out;
  // Nothing but the archive's entries is left behind.
  std::size_t items = 0;
  // The walk counts folders as well as files, so any stray temporary file or extra folder changes
  // the total.
  for ([[maybe_unused]] const auto& item : fs::recursive_directory_iterator(dest)) ++items;
  EXPECT_EQ(items, 7u);  // 3 files; textures, sounds, sounds/ui, empty
}

TEST_F(HostTest, ExtractsOnlyWhatThePatternsSelect) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<fs::path> present;
    std::vector<fs::path> absent;
  };
  // "*.wav" matches below folders, "Textures" picks a folder's contents regardless of case, and
  // "sounds\\*" uses the archive's backslash.
  const Case cases[] = {
      {{"*.wav"}, {"sounds/ui/click.wav"}, {"readme.txt", "textures/stone.dds"}},
      {{"Textures"}, {"textures/stone.dds"}, {"readme.txt", "sounds"}},
      {{"readme.txt", "sounds\\*"}, {"readme.txt", "sounds/ui/click.wav"}, {"textures"}},
  };
  const std::string archive = sample_archive();
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own destination (out0, out1, out2), so files from an earlier case cannot
    // satisfy a later present check or break an absent one.
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"extract", archive, dest.string()};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const HostRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const fs::path& p : c.present) EXPECT_TRUE(fs::exists(dest / p)) << p;
    for (const fs::path& p : c.absent) EXPECT_FALSE(fs::exists(dest / p)) << p;
  }
}

// Every regular file under `root` other than the archives must lie in `dest`.
std::vector<fs::path> files_outside(const fs::path& root, const fs::path& dest) {
  std::vector<fs::path> outside;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // The archives written for the test lie under root but outside dest, so .db files are skipped.
    if (!item.is_regular_file() || item.path().extension() == ".db") continue;
    const auto relative = item.path().lexically_relative(dest);
    // lexically_relative yields an empty path when no relative form exists, and a leading ".."
    // when the file lies above dest. The check is lexical and does not resolve links.
    if (relative.empty() || *relative.begin() == "..") outside.push_back(item.path());
  }
  return outside;
}

TEST_F(HostTest, HostileNamesAreRefusedAndNothingEscapes) {
  std::random_device random;
  // A random number keeps an escaped file from matching one left by another run. The check at the
  // end looks for this exact name.
  const std::string absolute_name = "\\tmp\\quarvel-evil-" + std::to_string(random()) + ".txt";
  const std::string hostile[] = {"..\\..\\evil.txt", "a\\..\\..\\..\\evil2.txt", absolute_name, "c:\\evil3.txt",
                                 "x\0\\..\\..\\evil4.txt"s, "...\\evil5.txt"};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(tools::printable(name));
    const std::vector<fx::Entry> entries = {stored(name, "evil"), stored("good.txt", "good")};
    // The destination sits three levels down, so "..\\..\\evil.txt" would land in dir_/deep, still
    // under dir_ where files_outside looks.
    const fs::path dest = dir_ / "deep" / "er" / "dest";
    const HostRun r = run({"extract", write_archive(entries), dest.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing entry"), std::string::npos) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    // The refused entry ends with status 1, yet good.txt is still extracted after it.
    EXPECT_EQ(read_file(dest / "good.txt"), fx::bytes_of("good"));
    EXPECT_EQ(files_outside(dir_, dest), std::vector<fs::path>{});
    // Clearing the tree lets each hostile name start fresh, so an earlier good.txt cannot satisfy
    // the next check.
    fs::remove_all(dir_ / "deep");
  }
  EXPECT_FALSE(fs::exists(std::string("/tmp/") + absolute_name.substr(5)));
}

TEST_F(HostTest, ClearOneLineErrors) {
  // One plain file serves as a non-archive, as a destination that is a file, and as the parent of
  // a destination.
  fx::write_file(dir_ / "plain-file", fx::bytes_of("not a folder"));
  const std::string archive = sample_archive();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool with_plugin;
    int status;
    std::string message;
  };
  // In this table, archive problems exit with 1, while destination, plug-in and usage problems
  // exit with 2.
  const Case cases[] = {
      {"missing archive", {"list", (dir_ / "missing.db").string()}, true, 1, "no such file"},
      {"missing archive to extract", {"extract", (dir_ / "missing.db").string(), (dir_ / "o").string()}, true, 1,
       "no such file"},
      {"no db archive", {"list", (dir_ / "plain-file").string()}, true, 1, "is not a db archive"},
      {"destination is a file", {"extract", archive, (dir_ / "plain-file").string()}, true, 2, "is not a folder"},
      {"destination below a file", {"extract", archive, (dir_ / "plain-file" / "sub").string()}, true, 2,
       "cannot create destination"},
      {"no plug-in", {"--plugin", (dir_ / "nothing.so").string(), "list", archive}, false, 2, "cannot load plug-in"},
      {"no command", {}, true, 2, "usage:"},
      {"unknown command", {"pack", archive}, true, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun r = run(c.args, c.with_plugin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Usage text may span several lines, so only the other messages are held to a single line.
    if (c.message != "usage:") {
      EXPECT_EQ(line_count(r.err), 1u) << r.err;
    }
  }
  // The failed extraction from a missing archive must not have written any entry into its
  // destination.
  EXPECT_FALSE(fs::exists(dir_ / "o" / "readme.txt"));
}

}  // namespace
}  // namespace quarvel::test
