// quarvel-host's verbs, run in-process against the built plug-in: a table of
// argument forms, exit statuses and messages per verb, and fixtures that show
// the faults a host must not have (links inside the destination, colliding
// entries, names that drive a terminal, deep archive paths).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "names/safe_name.h"
#include "tests/plugin/plugin_under_test.h"
#include "tools/common/name_text.h"
#include "tools/host/command_run.h"
#include "tools/host/extraction_plan.h"
#include "tools/host/progress_line.h"
#include "tools/host/host_commands.h"
#include "tools/host/parallel_extraction.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;
using namespace std::string_literals;

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

#if defined(_WIN32) && !defined(_WIN64)
// The 32-bit build runs under Wine through qemu-user, whose Wine loader
// corrupted its own heap when this program ran several workers: one worker.
constexpr bool ONE_WORKER = true;
#else
constexpr bool ONE_WORKER = false;
#endif

HostRun run(std::vector<std::string> args, bool with_plugin = true) {
  if (with_plugin) args.insert(args.begin(), {"--plugin", plugin_path()});
  const bool workers = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "extract" || a == "test";
  });
  if (ONE_WORKER && workers) args.insert(args.begin(), "-j1");
  std::ostringstream out;
  std::ostringstream err;
  const int status = tools::run_host(args, {out, err, false});
  return {status, out.str(), err.str()};
}

// Empty text gives no bytes (the fixture's bytes_of would copy from a null pointer).
fx::Entry stored(std::string name, std::string_view text) {
  return {std::move(name), text.empty() ? fx::Bytes{} : fx::bytes_of(text), false, {}};
}

std::string text_of(const fs::path& path) {
  const std::vector<std::byte> bytes = read_file(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One command line with its outcome. In args, "{archive}" is the sample
// archive and "{dir}" the scratch folder.
struct VerbCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // a part of standard output; empty: nothing there
  std::string err;  // a part of standard error; empty: nothing there
};

class HostTest : public InProcessHostTest {
 protected:
  std::string sample_archive() {
    const std::vector<fx::Entry> entries = {
        stored("readme.txt", "read me"),
        stored("textures\\", ""),
        {"textures\\Stone.dds", fx::asset_data(4000, 1), true, {}},
        stored("sounds\\ui\\click.wav", "RIFF"),
        stored("empty\\", ""),
    };
    return write_archive(entries, "sample.db");
  }

  void check(const VerbCase& c, bool with_plugin = true) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    const std::string archive = sample_archive();
    for (std::string arg : c.args) {
      if (arg == "{archive}") arg = archive;
      if (arg == "{archive2}")
        arg = write_archive(std::vector<fx::Entry>{stored("d\\", ""), stored("d\\x", "x")}, "two.db");
      if (const auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir_.string());
      args.push_back(arg);
    }
    const HostRun r = run(args, with_plugin);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
};

TEST_F(HostTest, OptionsAndUsage) {
  const VerbCase cases[] = {
      {"--help", {"--help"}, 0, "Usage: quarvel-host [OPTION...] list ARCHIVE\n", ""},
      {"-h after a verb", {"list", "-h"}, 0, "\nThe manual: man quarvel-host\n", ""},
      {"help verb", {"help"}, 0, "--keep-old-files", ""},
      {"--version", {"--version"}, 0, "quarvel-host 0.0.3.0\nplug-in 0.0.3.0", ""},
      {"no command", {}, 2, "", "no command given"},
      {"unknown command", {"pack", "{archive}"}, 2, "", "unknown command 'pack'"},
      {"unknown short option", {"extract", "{archive}", "-o", "{dir}/o"}, 2, "", "unknown option '-o'"},
      {"unknown long option", {"--bogus", "list", "{archive}"}, 2, "", "unknown option '--bogus'"},
      {"option of another verb", {"extract", "--json", "{archive}", "-C", "{dir}/o"}, 2, "",
       "option '--json' does not apply to 'extract'"},
      {"-j 0", {"extract", "-j", "0", "{archive}", "-C", "{dir}/o"}, 2, "", "number of workers"},
      {"-j word", {"test", "-jmany", "{archive}"}, 2, "", "not 'many'"},
      {"-C without value", {"extract", "{archive}", "-C"}, 2, "", "option '-C' needs a value"},
      {"-q with -v", {"extract", "-qv", "{archive}", "-C", "{dir}/o"}, 2, "", "exclude each other"},
      {"-k with --last-wins", {"extract", "-k", "--last-wins", "{archive}", "-C", "{dir}/o"}, 2, "",
       "exclude each other"},
      {"--overwrite is not taken", {"extract", "--overwrite", "{archive}", "-C", "{dir}/o"}, 2, "", "'--last-wins'"},
      {"archive without a verb", {"{archive}"}, 2, "", "did you mean 'quarvel-host list "},
      {"echoed option escaped", {"--bo\x1b[2Jgus", "list", "{archive}"}, 2, "", "'--bo\\x1b[2Jgus'"},
      {"echoed command escaped", {"pa\x1b]0;x\ack", "{archive}"}, 2, "", "'pa\\x1b]0;x\\x07ck'"},
      {"usage hint", {"list"}, 2, "", "Try 'quarvel-host --help'"},
      {"plug-in that does not load", {"--plugin", "{dir}/nothing.so", "list", "{archive}"}, 2, "",
       "cannot load plug-in"},
  };
  for (const VerbCase& c : cases) check(c, c.args.empty() || c.args[0] != "--plugin");
  EXPECT_FALSE(fs::exists(dir_ / "o"));
  EXPECT_FALSE(fs::exists("-o"));
}

// The test program has no plug-in beside it: without --plugin there is none
// to find, and nothing built in to fall back on.
TEST_F(HostTest, NoPluginFoundIsAnError) {
  check({"no --plugin", {"list", "{archive}"}, 2, "", "no plug-in found"}, false);
}

TEST_F(HostTest, List) {
  fx::write_file(dir_ / "plain-file", fx::bytes_of("not an archive"));
  fs::create_directory(dir_ / "folder.db");
  const VerbCase cases[] = {
      {"table", {"list", "{archive}"}, 0, " 7           7          readme.txt\n", ""},
      {"table summary", {"list", "{archive}"}, 0, "3 files, 2 folders, 4011 bytes unpacked\n", ""},
      {"bare names", {"list", "-1", "{archive}"}, 0, "\nreadme.txt\n", ""},
      {"bare names mark folders", {"list", "-1", "{archive}"}, 0, "\ntextures"s + expected_host().separator + "\n", ""},
      {"quiet: the table", {"list", "-q", "{archive}"}, 0, " 7           7          readme.txt\n", ""},
      {"quiet: json", {"list", "-q", "--json", "{archive}"}, 0, "{\"name\":\"readme.txt\",", ""},
      {"quiet: names", {"list", "-q", "-1", "{archive}"}, 0, "\nreadme.txt\n", ""},
      {"one of each", {"list", "{archive2}"}, 0, "\n1 file, 1 folder, 1 byte unpacked\n", ""},
      {"--names", {"list", "--names", "{archive}"}, 0, "\nreadme.txt\n", ""},
      {"json", {"list", "--json", "{archive}"}, 0,
       "\n{\"name\":\"readme.txt\",\"folder\":false,\"size\":7,\"packed_size\":7,\"compressed\":false},\n", ""},
      {"json folder", {"list", "--json", "{archive}"}, 0,
       "\",\"folder\":true,\"size\":0,\"packed_size\":0,\"compressed\":false}", ""},
      {"missing archive", {"list", "{dir}/missing.db"}, 2, "", "cannot open '"},
      {"missing archive reason", {"list", "{dir}/missing.db"}, 2, "", "No such file or directory"},
      {"folder as archive", {"list", "{dir}/folder.db"}, 2, "", "Is a directory"},
      {"not an archive", {"list", "{dir}/plain-file"}, 2, "", "is not a db archive"},
      {"two archives", {"list", "{archive}", "{archive}"}, 2, "", "'list' takes only an archive"},
  };
  for (const VerbCase& c : cases) check(c);
}

// --plugin with a bare name loads the file of that name in the current
// folder, as a user means it, not whatever the system's library search finds.
TEST_F(HostTest, BarePluginNameIsInTheCurrentFolder) {
  const std::string archive = sample_archive();
  fs::copy_file(plugin_path(), dir_ / "local-plugin.wcx");
  const fs::path was = fs::current_path();
  fs::current_path(dir_);
  const HostRun r = run({"--plugin", "local-plugin.wcx", "list", "-1", archive}, false);
  fs::current_path(was);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("readme.txt"), std::string::npos);
}

TEST_F(HostTest, DoubleDashEndsOptions) {
  const std::string archive = sample_archive();
  fs::copy_file(archive, dir_ / "-x.db");
  // Relative to the scratch folder: run there.
  const fs::path was = fs::current_path();
  fs::current_path(dir_);
  const HostRun in_dir = run({"-1", "list", "--", "-x.db"});
  fs::current_path(was);
  EXPECT_EQ(in_dir.status, 0) << in_dir.err;
  EXPECT_NE(in_dir.out.find("readme.txt"), std::string::npos);
}

TEST_F(HostTest, Extract) {
  fx::write_file(dir_ / "plain-file", fx::bytes_of("not a folder"));
  fs::create_directories(dir_ / "j" / "readme.txt");
  const VerbCase cases[] = {
      {"-C", {"extract", "{archive}", "-C", "{dir}/a"}, 0, "",
       "extracted 3 files (4011 bytes) and 2 folders into "},
      {"an operand is a pattern, never a destination", {"extract", "{archive}", "{dir}/b"}, 1, "",
       "/b': not found in archive\n"},
      {"nothing matches: no destination made", {"extract", "{archive}", "-C", "{dir}/i", "readme.txtt"}, 1, "",
       "'readme.txtt': not found in archive\n"},
      {"pattern", {"extract", "{archive}", "-C", "{dir}/c", "*.wav"}, 0, "", "extracted 1 file (4 bytes)"},
      {"pattern not found", {"extract", "{archive}", "-C", "{dir}/d", "*.wav", "nothing.txt"}, 1, "",
       "'nothing.txt': not found in archive"},
      {"pattern not found, counted apart", {"extract", "{archive}", "-C", "{dir}/d", "*.wav", "nothing.txt"}, 1, "",
       "/d; 1 pattern not found in archive\n"},
      {"verbose", {"extract", "-v", "{archive}", "-C", "{dir}/e", "readme.txt"}, 0, "readme.txt\n", "extracted"},
      {"quiet", {"extract", "-q", "{archive}", "-C", "{dir}/f"}, 0, "", ""},
      {"one worker", {"extract", "-j1", "{archive}", "--directory={dir}/g"}, 0, "", "extracted 3 files"},
      {"destination is a file", {"extract", "{archive}", "-C", "{dir}/plain-file"}, 2, "", "is not a folder"},
      {"a folder where a file goes", {"extract", "{archive}", "-C", "{dir}/j", "readme.txt"}, 1, "",
       "'readme.txt': cannot extract: Is a directory\n"},
      {"destination below a file", {"extract", "{archive}", "-C", "{dir}/plain-file/sub"}, 2, "",
       "cannot create destination"},
      {"missing archive", {"extract", "{dir}/missing.db", "-C", "{dir}/h"}, 2, "", "No such file or directory"},
  };
  for (const VerbCase& c : cases) check(c);
  EXPECT_EQ(read_file(dir_ / "a" / "textures" / "stone.dds"), fx::asset_data(4000, 1));
  EXPECT_FALSE(fs::exists(dir_ / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "i"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "empty"));
  EXPECT_TRUE(fs::exists(dir_ / "c" / "sounds" / "ui" / "click.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "c" / "readme.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "d" / "sounds" / "ui" / "click.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "h"));
}

// A pattern that is an entry's name is no destination: extraction goes to the
// current folder, and the name selects exactly that entry.
TEST_F(HostTest, ExtractIntoTheCurrentFolder) {
  const std::string archive = sample_archive();
  fs::create_directory(dir_ / "here");
  const fs::path was = fs::current_path();
  fs::current_path(dir_ / "here");
  const HostRun r = run({"extract", archive, "readme.txt"});
  fs::current_path(was);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text_of(dir_ / "here" / "readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(dir_ / "here" / "textures"));
}

TEST_F(HostTest, ExistingFilesAreReplacedOrKept) {
  const std::string archive = sample_archive();
  const fs::path dest = dir_ / "out";
  fs::create_directories(dest);
  fx::write_file(dest / "readme.txt", fx::bytes_of("mine"));
  const HostRun kept = run({"extract", "-k", archive, "-C", dest.string()});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(text_of(dest / "readme.txt"), "mine");
  EXPECT_NE(kept.err.find("'readme.txt': kept the existing file"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find("extracted 2 files"), std::string::npos) << kept.err;
  const HostRun replaced = run({"extract", archive, "-C", dest.string()});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(text_of(dest / "readme.txt"), "read me");
}

// What is at an entry's path and may not be replaced is named with the
// reason: the archive being read (under the entry's name, or a hard link to
// it there), and on POSIX a FIFO that nothing reads. It stays as it was.
TEST_F(HostTest, WhatMayNotBeReplacedIsNamed) {
  const std::vector<fx::Entry> entries = {stored("readme.txt", "read me"), stored("other.txt", "other")};
  struct Case {
    const char* what;
    bool posix_only;
    std::function<std::string(const fs::path& dest)> prepare;  // the archive to extract
    std::string err;
  };
  const Case cases[] = {
      {"the archive under the entry's name", false,
       [&](const fs::path& dest) { return write_archive(entries, (dest / "readme.txt").string()); },
       "quarvel-host: 'readme.txt': would overwrite the archive\n"},
      {"a hard link to the archive", false,
       [&](const fs::path& dest) {
         const std::string archive = write_archive(entries, (dest.parent_path() / "a.db").string());
         fs::create_hard_link(archive, dest / "readme.txt");
         return archive;
       },
       "quarvel-host: 'readme.txt': would overwrite the archive\n"},
#if !defined(_WIN32)
      {"a FIFO", true,
       [&](const fs::path& dest) {
         EXPECT_EQ(::mkfifo((dest / "readme.txt").c_str(), 0600), 0);
         return write_archive(entries, (dest.parent_path() / "b.db").string());
       },
       "quarvel-host: 'readme.txt': cannot extract: a FIFO is there, and nothing reads from it\n"},
#endif
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    fs::create_directories(dest);
    const std::string archive = c.prepare(dest);
    const fs::file_status before = fs::symlink_status(dest / "readme.txt");
    const HostRun r = run({"extract", archive, "-C", dest.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("extracted 1 file"), std::string::npos) << r.err;
    EXPECT_EQ(fs::symlink_status(dest / "readme.txt").type(), before.type());
    if (before.type() == fs::file_type::regular) {
      EXPECT_EQ(read_file(dest / "readme.txt"), read_file(archive));
    }
  }
}

// Literal names from the listing select exactly their entry, even when they
// hold wildcard characters ('[' is listed as it is; '*' and '?' as they are
// on Linux, as '_' on Windows), and so do they in the listing's escaped form;
// '?' is one character. Checked with test, which selects as extract does and
// needs no such file name on disk.
TEST_F(HostTest, PatternsSelect) {
  const std::vector<fx::Entry> entries = {stored("a*b.txt", "star"),       stored("aXb.txt", "x"),
                                          stored("dir\\[1].txt", "bracket"), stored("dir\\1.txt", "one"),
                                          stored("caf\xc3\xa9.txt", "utf-8"), stored("caf\xe9.txt", "latin-1")};
  std::string star_name = listed_form("a*b.txt");
  for (char& c : star_name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;  // "A*B.TXT"
  const std::string archive = write_archive(entries);
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {{star_name}, {"a*b.txt"}},
      {{"a?b.txt"}, {"a*b.txt", "axb.txt"}},
      {{"dir/[1].txt"}, {"dir\\[1].txt"}},
      {{"dir\\[[]1].txt"}, {"dir\\[1].txt"}},
      {{"dir"}, {"dir\\1.txt", "dir\\[1].txt"}},
      {{"*1*"}, {"dir\\1.txt", "dir\\[1].txt"}},
      {{"caf?.txt"}, {"caf\xc3\xa9.txt", "caf\xe9.txt"}},
      {{tools::printable(listed_form("caf\xe9.txt"))}, {"caf\xe9.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"test", "-v", archive};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const HostRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& name : c.present) expected += tools::printable(listed_form(name)) + "\n";
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(HostTest, Test) {
  const VerbCase cases[] = {
      {"whole archive", {"test", "{archive}"}, 0, "", "checked 3 entries (4011 bytes readable)\n"},
      {"pattern", {"test", "{archive}", "textures"}, 0, "", "checked 1 entry (4000 bytes readable)\n"},
      {"verbose", {"test", "-v", "{archive}", "*.txt"}, 0, "readme.txt\n", "checked 1 entry"},
      {"pattern not found", {"test", "{archive}", "nothing"}, 1, "", "'nothing': not found in archive"},
      {"pattern not found, counted apart", {"test", "{archive}", "nothing", "*.txt"}, 1, "",
       "checked 1 entry (7 bytes readable); 1 pattern not found in archive\n"},
      {"quiet", {"test", "-q", "{archive}"}, 0, "", ""},
      {"missing archive", {"test", "{dir}/missing.db"}, 2, "", "No such file or directory"},
  };
  for (const VerbCase& c : cases) check(c);
  // Nothing but the archive is left in the user's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(HostTest, TestReportsEachDamagedEntry) {
  const std::vector<fx::Entry> entries = {{"good.dds", fx::asset_data(3000, 2), true, {}},
                                          {"bad.dds", fx::asset_data(3000, 3), true, {}}};
  fx::BuiltArchive built = fx::build_archive(entries);
  const auto bad = std::find_if(built.records.begin(), built.records.end(),
                                [](const fx::Record& r) { return r.name == "bad.dds"; });
  ASSERT_NE(bad, built.records.end());
  // The compressed data runs on past its end: no clean decode of real_size bytes.
  std::fill_n(built.bytes.begin() + static_cast<std::ptrdiff_t>(bad->offset), bad->compressed_size, std::byte{0x11});
  const std::string archive = write_bytes(built.bytes, "damaged.db");
  const HostRun r = run({"test", archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quarvel-host: 'bad.dds': cannot be read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("checked 2 entries (3000 bytes readable); 1 cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("good.dds"), std::string::npos) << r.err;
  // cat words the same failure as its own.
  const HostRun cat = run({"cat", archive, "bad.dds"});
  EXPECT_EQ(cat.status, 1);
  EXPECT_EQ(cat.out, "");
  EXPECT_NE(cat.err.find("quarvel-host: 'bad.dds': cannot be printed (through the temporary folder '"), std::string::npos)
      << cat.err;
  EXPECT_EQ(cat.err.find("extract"), std::string::npos) << cat.err;
}

TEST_F(HostTest, Cat) {
  const VerbCase cases[] = {
      {"entry", {"cat", "{archive}", "readme.txt"}, 0, "read me", ""},
      {"other case and separator", {"cat", "{archive}", "SOUNDS\\ui\\click.wav"}, 0, "RIFF", ""},
      {"missing entry", {"cat", "{archive}", "nothing.txt"}, 1, "", "'nothing.txt': not found in archive"},
      {"folder", {"cat", "{archive}", "textures"}, 1, "", "': is a folder"},
      {"no name", {"cat", "{archive}"}, 2, "", "'cat' takes an archive and one entry name"},
  };
  for (const VerbCase& c : cases) check(c);
  const HostRun r = run({"cat", sample_archive(), "textures/stone.dds"});
  EXPECT_EQ(r.status, 0) << r.err;
  const fx::Bytes expected = fx::asset_data(4000, 1);
  EXPECT_EQ(r.out, std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
}

#if !defined(_WIN32)
// cat goes through the temporary folder: one that is not there is named,
// with the system's reason, instead of a library's words.
TEST_F(HostTest, CatWithoutATemporaryFolderSaysWhich) {
  const std::string archive = sample_archive();
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was != nullptr ? was : "";
  const fs::path missing = dir_ / "missing";
  ::setenv("TMPDIR", missing.c_str(), 1);
  const HostRun r = run({"cat", archive, "readme.txt"});
  if (was != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel-host: cannot use the temporary folder '" + missing.string() +
                       "' (TMPDIR): No such file or directory\n");
}
#endif

// A stream that takes nothing, as a full disk behind standard output.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(HostTest, StandardOutputThatCannotBeWrittenIsAnError) {
  const std::string archive = sample_archive();
  const std::vector<std::string> commands[] = {{"list", archive}, {"list", "--json", archive},
                                               {"cat", archive, "readme.txt"}};
  for (const std::vector<std::string>& command : commands) {
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    std::vector<std::string> args = {"--plugin", plugin_path()};
    args.insert(args.end(), command.begin(), command.end());
    EXPECT_EQ(tools::run_host(args, {out, err, false}), 2) << command[0];
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
  }
}

// Every file under `root` other than the archives must lie in `dest`.
std::vector<fs::path> files_outside(const fs::path& root, const fs::path& dest) {
  std::vector<fs::path> outside;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file() || item.path().extension() == ".db") continue;
    const auto relative = item.path().lexically_relative(dest);
    if (relative.empty() || *relative.begin() == "..") outside.push_back(item.path());
  }
  return outside;
}

// Fixture: names that climb out of a destination three levels down, root
// themselves elsewhere or name a Windows device. Each arrives under its safe
// name inside the destination; nothing lands outside it.
TEST_F(HostTest, HostileNamesLandInsideTheDestination) {
  std::random_device random;
  const std::string absolute_file = "quarvel-evil-" + std::to_string(random()) + ".txt";
  struct Case {
    std::string stored;
    std::string on_linux;  // where it lands, relative to the destination
    std::string on_windows;
  };
  const Case cases[] = {
      {"..\\..\\evil.txt", "evil.txt", "evil.txt"},
      {"a\\..\\..\\..\\evil2.txt", "evil2.txt", "evil2.txt"},
      {"\\tmp\\" + absolute_file, "tmp/" + absolute_file, "tmp/" + absolute_file},
      {"c:\\evil3.txt", "evil3.txt", "evil3.txt"},
      {"x\0\\..\\..\\evil4.txt"s, "evil4.txt", "evil4.txt"},
      {"...\\evil5.txt", ".../evil5.txt", "___/evil5.txt"},
      {"\\\\server\\share\\evil6.txt", "server/share/evil6.txt", "server/share/evil6.txt"},
      {"nul.txt", "nul.txt", "nu_.txt"},
  };
  for (const Case& c : cases) {
    const std::string& lands = THIS_SYSTEM == NameRules::WINDOWS ? c.on_windows : c.on_linux;
    SCOPED_TRACE(tools::printable(c.stored));
    const std::vector<fx::Entry> entries = {stored(c.stored, "evil"), stored("good.txt", "good")};
    const fs::path dest = dir_ / "deep" / "er" / "dest";
    const HostRun r = run({"extract", write_archive(entries), "-C", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("extracted 2 files (8 bytes) and 0 folders into "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dest / lands), fx::bytes_of("evil"));
    EXPECT_EQ(read_file(dest / "good.txt"), fx::bytes_of("good"));
    EXPECT_EQ(files_outside(dir_, dest), std::vector<fs::path>{});
    fs::remove_all(dir_ / "deep");
  }
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / absolute_file));
}

// Another plug-in may list hostile names as they are: the host makes them
// safe itself, with the same mapping, and two that become one collide.
TEST_F(HostTest, NamesFromAnotherPluginAreMadeSafeByTheHost) {
  std::vector<tools::ListedEntry> listing;
  for (const std::string name : {"../../evil.txt", "C:\\Windows\\evil2.txt", "a/../aux.txt", "aux.txt", "d/"}) {
    tools::ListedEntry entry;
    entry.name = name;
    entry.folder = name.back() == '/';
    listing.push_back(entry);
  }
  const fs::path dest = dir_ / "deep" / "dest";
  fs::create_directories(dest);
  const tools::Selection all = tools::select_entries(listing, {});
  const tools::PlanOptions options{dest, dest.string() + expected_host().separator};
  tools::ExtractionPlan plan = tools::plan_extraction(listing, all, options);
  EXPECT_TRUE(fs::is_empty(dest)) << "planning makes nothing";
  tools::make_folders(plan, tools::DestinationFolder(options.dest_path), options);
  std::vector<std::string> names;
  for (const tools::ExtractionJob& job : plan.jobs) names.push_back(job.dest_name);
  const std::string sep(1, expected_host().separator);
  const std::string aux = THIS_SYSTEM == NameRules::WINDOWS ? "au_.txt" : "aux.txt";
  EXPECT_EQ(names, (std::vector<std::string>{"evil.txt", "Windows" + sep + "evil2.txt", aux}));
  ASSERT_EQ(plan.notices.size(), 1u);
  EXPECT_EQ(plan.notices[0].entry, 3u);
  EXPECT_EQ(plan.notices[0].text, "lands on the path of an earlier entry");
  EXPECT_EQ(plan.folders, 1u);
  EXPECT_TRUE(fs::is_directory(dest / "d"));
  EXPECT_EQ(files_outside(dir_, dest), std::vector<fs::path>{});
}

// A plug-in whose listing stays at its end once it got there, as a foreign
// one may: the built plug-in behind a ReadHeader that keeps answering the end.
std::vector<HANDLE_WCX> handles_at_end;
int WCX_API read_header_staying_at_end(HANDLE_WCX handle, tHeaderData* header) {
  if (std::find(handles_at_end.begin(), handles_at_end.end(), handle) != handles_at_end.end()) return host::E_END_ARCHIVE;
  const int result = plugin().ReadHeader(handle, header);
  if (result == host::E_END_ARCHIVE) handles_at_end.push_back(handle);
  return result;
}

// The listing's handle is lent to the first worker; one that did not go back
// to the start is not read from, and every entry is still tested.
TEST_F(HostTest, AListingLeftAtItsEndIsNotReadAgain) {
  std::vector<fx::Entry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(stored(std::string("f").append(std::to_string(i)), "bytes"));
  const std::string archive = write_archive(entries);
  tools::WcxExports exports = plugin();
  exports.ReadHeader = read_header_staying_at_end;
  const tools::WcxPlugin staying(exports);
  handles_at_end.clear();
  const tools::OpenedArchive listed(staying, archive, host::PK_OM_LIST);
  ASSERT_TRUE(listed);
  std::vector<tools::ListedEntry> listing;
  ASSERT_EQ(tools::read_listing(staying, listed.get(), listing), 0);
  std::vector<tools::ExtractionJob> jobs;
  for (std::size_t i = 0; i < listing.size(); ++i) jobs.push_back({i, {}});
  for (const unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    std::vector<int> results;
    const tools::ExtractionRun run{staying, archive, listing, {}, workers, host::PK_TEST, nullptr, listed.get(), {}, {}, {}};
    tools::run_extraction(run, jobs, [&](std::size_t, int result, const std::string&) { results.push_back(result); });
    EXPECT_EQ(results, std::vector<int>(entries.size(), 0));
  }
}

// A file another program puts at an entry's name while the plug-in writes
// it: the plug-in keeps it and fails the entry (16), and the host must keep it
// too, since the plug-in removes all that it made itself.
int WCX_API process_file_finding_another_file(HANDLE_WCX handle, int operation, char* path, char* name) {
  if (operation != host::PK_EXTRACT) return plugin().ProcessFile(handle, operation, path, name);
  std::ofstream(std::string(path) + name) << "another program's";
  plugin().ProcessFile(handle, host::PK_SKIP, nullptr, nullptr);
  return host::E_ECREATE;
}

TEST_F(HostTest, AFileThatAppearsAtANameDuringItsEntryIsKept) {
  const std::string archive = write_archive(std::vector<fx::Entry>{stored("a.txt", "bytes")});
  tools::WcxExports exports = plugin();
  exports.ProcessFile = process_file_finding_another_file;
  const tools::WcxPlugin finding(exports);
  const tools::OpenedArchive listed(finding, archive, host::PK_OM_LIST);
  ASSERT_TRUE(listed);
  std::vector<tools::ListedEntry> listing;
  ASSERT_EQ(tools::read_listing(finding, listed.get(), listing), 0);
  const std::vector<tools::ExtractionJob> jobs = {{0, "a.txt"}};
  const std::string dest = (dir_ / "out").string() + "/";
  fs::create_directories(dest);
  const tools::ExtractionRun run{finding, archive, listing, dest, 1, host::PK_EXTRACT, nullptr, listed.get(), {}, {}, {}};
  std::vector<int> results;
  tools::run_extraction(run, jobs, [&](std::size_t, int result, const std::string&) { results.push_back(result); });
  EXPECT_EQ(results, std::vector<int>{host::E_ECREATE});
  EXPECT_EQ(read_file(dest + "a.txt"), fx::bytes_of("another program's"));
}

// A plug-in slow on the entries whose names start with "slow": the built one
// behind a ReadHeader that waits on those, and a ProcessFile that counts the
// entries it tested.
std::atomic<int> tested_entries{0};
int WCX_API process_file_slow_on_some(HANDLE_WCX handle, int operation, char* path, char* name) {
  if (operation == host::PK_TEST) ++tested_entries;
  return plugin().ProcessFile(handle, operation, path, name);
}
int WCX_API read_header_slow_on_some(HANDLE_WCX handle, tHeaderData* header) {
  const int result = plugin().ReadHeader(handle, header);
  if (result == 0 && std::string_view(header->FileName).starts_with("slow")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

// Standard error as a terminal would take it, which a test may wait on from
// another thread.
class WatchedText : public std::streambuf {
 public:
  // Waits until the text holds `part`, up to a deadline; whether it came.
  bool wait_for(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return text_.find(part) != std::string::npos; });
  }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) xsputn(reinterpret_cast<const char*>(&c), 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      const std::lock_guard lock(mutex_);
      text_.append(s, static_cast<std::size_t>(n));
    }
    changed_.notify_all();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// A plug-in that tests its one entry only once the progress line names it.
WatchedText* progress_text = nullptr;
std::string progress_wanted;
bool progress_seen = false;
int WCX_API process_file_once_named(HANDLE_WCX handle, int operation, char* path, char* name) {
  if (operation == host::PK_TEST) progress_seen = progress_text->wait_for(progress_wanted);
  return plugin().ProcessFile(handle, operation, path, name);
}

// One entry that takes long: the progress line on a terminal names it, with
// its size and the time so far, while the plug-in still has it in hand.
TEST_F(HostTest, ProgressNamesTheEntryInHand) {
  const std::vector<fx::Entry> entries = {{"big.bin", fx::asset_data(5000, 9), true, {}}};
  const std::string archive = write_archive(entries);
  tools::WcxExports exports = plugin();
  exports.ProcessFile = process_file_once_named;
  const tools::WcxPlugin slow(exports);
  WatchedText watched;
  std::ostream err(&watched);
  std::ostringstream out;
  progress_text = &watched;
  progress_wanted = "; checking 'big.bin' (" + tools::size_for_people(5000) + ") for ";
  progress_seen = false;
  tools::HostOptions options;
  options.verb = tools::Verb::test;
  options.archive = archive;
  const tools::HostStreams io{out, err, true};
  const int status = tools::test_command({options, io, slow});
  EXPECT_EQ(status, 0) << watched.text();
  EXPECT_TRUE(progress_seen) << watched.text();
  // The line is gone before the summary.
  EXPECT_NE(watched.text().find("\r\033[Kchecked 1 entry (5000 bytes readable)\n"), std::string::npos)
      << watched.text();
}

// A worker done with its own stretch takes over part of a slower one, from a
// handle of its own when its handle is past that part: every entry is still
// tested once, and the results come in listing order.
TEST_F(HostTest, AWorkerDoneEarlyTakesOverPartOfASlowStretch) {
  if (ONE_WORKER) GTEST_SKIP() << "skipped: several workers crash 32-bit Wine under qemu-user";
  std::vector<fx::Entry> entries;
  for (int i = 0; i < 64; ++i) entries.push_back(stored("slow" + std::to_string(100 + i), "bytes"));
  for (int i = 0; i < 64; ++i) entries.push_back(stored("swift" + std::to_string(100 + i), "bytes"));
  const std::string archive = write_archive(entries);
  tools::WcxExports exports = plugin();
  exports.ReadHeader = read_header_slow_on_some;
  exports.ProcessFile = process_file_slow_on_some;
  const tools::WcxPlugin slow(exports);
  const tools::OpenedArchive listed(slow, archive, host::PK_OM_LIST);
  ASSERT_TRUE(listed);
  std::vector<tools::ListedEntry> listing;
  ASSERT_EQ(tools::read_listing(slow, listed.get(), listing), 0);
  std::vector<tools::ExtractionJob> jobs;
  for (std::size_t i = 0; i < listing.size(); ++i) jobs.push_back({i, {}});
  tested_entries = 0;
  std::vector<std::size_t> reported;
  const tools::ExtractionRun run{slow, archive, listing, {}, 2, host::PK_TEST, nullptr, listed.get(), {}, {}, {}};
  tools::run_extraction(run, jobs, [&](std::size_t job, int result, const std::string&) {
    EXPECT_EQ(result, 0);
    reported.push_back(job);
  });
  std::vector<std::size_t> in_order(jobs.size());
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(reported, in_order);
  EXPECT_EQ(tested_entries, static_cast<int>(entries.size()));
}

// Fixture: a symlink inside the destination leads out of it. The entries
// below it are refused by name; the others are extracted.
TEST_F(HostTest, NoExtractionThroughASymlinkInsideTheDestination) {
  const fs::path outside = dir_ / "outside";
  const fs::path dest = dir_ / "dest";
  fs::create_directories(outside);
  fs::create_directories(dest);
  std::error_code ec;
  fs::create_directory_symlink(outside, dest / "textures", ec);
  if (ec) GTEST_SKIP() << "skipped: this system makes no symlink here (" << ec.message() << ")";
  const std::vector<fx::Entry> entries = {stored("textures\\stone.dds", "stone"),
                                          stored("textures\\terrain\\grass.dds", "grass"),
                                          stored("readme.txt", "read me")};
  const HostRun r = run({"extract", write_archive(entries), "-C", dest.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quarvel-host: 'textures/stone.dds': cannot extract through symlink 'textures'\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("'textures/terrain/grass.dds': cannot extract through symlink 'textures'\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(text_of(dest / "readme.txt"), "read me");

  // The destination itself may be a link the user chose.
  const fs::path chosen = dir_ / "chosen";
  fs::create_directory_symlink(outside, chosen);
  const HostRun through_chosen = run({"extract", write_archive(entries), "-C", chosen.string()});
  EXPECT_EQ(through_chosen.status, 0) << through_chosen.err;
  EXPECT_EQ(text_of(outside / "textures" / "stone.dds"), "stone");
}

// Fixture: "a/b.txt" and "a\b.txt" land on the same file.
TEST_F(HostTest, CollidingEntriesKeepTheFirst) {
  const std::vector<fx::Entry> entries = {stored("a/b.txt", "first"), stored("a\\b.txt", "second"),
                                          stored("c.txt", "c")};
  const std::string archive = write_archive(entries);
  const HostRun r = run({"extract", archive, "-C", (dir_ / "kept").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(text_of(dir_ / "kept" / "a" / "b.txt"), "first");
  EXPECT_NE(r.err.find("quarvel-host: '" + listed_form("a\\b.txt") +
                       "': lands on the path of an earlier entry\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("extracted 2 files"), std::string::npos) << r.err;

  const HostRun over = run({"extract", "--last-wins", archive, "-C", (dir_ / "over").string()});
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(text_of(dir_ / "over" / "a" / "b.txt"), "second");
}

// Fixture: names that would retitle and clear a terminal, and C1 controls,
// raw and in UTF-8. The Windows plug-in lists the C0 controls as '_', the
// Linux one as they are; no message or listing carries a control unescaped,
// and the escaped form is a pattern that selects the entry.
TEST_F(HostTest, NamesAreEscapedEverywhere) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xc2\x9b\x9b\xff";
  const std::vector<fx::Entry> entries = {stored(hostile + ".txt", "x"), stored(hostile + "\\inside.txt", "y"),
                                          stored("..\\" + hostile + ".bin", "z"), stored("caf\xc3\xa9.txt", "ok")};
  const std::string archive = write_archive(entries);
  const fs::path dest = dir_ / "out";
  fs::create_directories(dest);
  const std::string listed = listed_form("\x1b]0;owned\x07\x1b[2j\xc2\x9b\x9b\xff");  // table names are lower-cased
  const std::string shown = tools::printable(listed);
#if !defined(_WIN32)
  // A file where the entry wants a folder.
  fx::write_file(dest / listed, fx::bytes_of("in the way"));
#endif
  const std::vector<std::string> commands[] = {
      {"list", archive},
      {"list", "-1", archive},
      {"extract", "-v", archive, "-C", dest.string()},
      {"test", "-v", archive},
      {"extract", "-v", archive, "-C", dest.string(), shown + "*"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const HostRun r = run(command);
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find_first_of("\x1b\x07\x9b\xff"), std::string::npos) << tools::printable(all);
    EXPECT_NE(all.find(shown), std::string::npos)
        << tools::printable(all);
  }
  EXPECT_NE(run({"list", archive}).out.find("caf\xc3\xa9.txt"), std::string::npos);  // valid UTF-8 stays
#if !defined(_WIN32)
  const HostRun r = run({"extract", archive, "-C", dest.string()});
  EXPECT_NE(r.err.find("exists and is not a folder"), std::string::npos) << r.err;
#endif
}

// JSON names give the bytes back and select exactly their entry.
TEST_F(HostTest, JsonNamesRoundTrip) {
  const std::vector<fx::Entry> entries = {stored("bad\xff\\x.txt", "1"), stored("back\\slash", "2"),
                                          stored("del\x7f.txt", "3")};
  const HostRun r = run({"list", "--json", write_archive(entries)});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string separator = expected_host().separator == '/' ? "/" : "\\\\";
  EXPECT_NE(r.out.find("\"bad\\udcff" + separator + "x.txt\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"back" + separator + "slash\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"del\\u007f.txt\""), std::string::npos) << r.out;
}

// Fixture: the archive lies deeper than a host record's 259 bytes can name.
TEST_F(HostTest, ArchivesUnderLongPaths) {
#if defined(_WIN32)
  GTEST_SKIP() << "skipped: on Windows a long path has a shorter equal only where the volume keeps 8.3 names";
#endif
  fs::path deep = dir_;
  while (deep.string().size() < 300) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  const std::string archive = sample_archive();
  const fs::path moved = deep / "sample.db";
  fs::rename(archive, moved);
  if (moved.string().size() >= 260) {
    const HostRun listed = run({"list", "-1", moved.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("textures/stone.dds"), std::string::npos);
    const HostRun extracted = run({"extract", moved.string(), "-C", (dir_ / "out").string()});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_file(dir_ / "out" / "textures" / "stone.dds"), fx::asset_data(4000, 1));
  }
}

TEST_F(HostTest, UnreadableArchiveSaysPermissionDenied) {
#if defined(_WIN32)
  GTEST_SKIP() << "skipped: file modes do not deny reading on Windows";
#else
  const std::string archive = sample_archive();
  ::chmod(archive.c_str(), 0);
  // Root reads any file: the run is made by an ordinary user (nobody) in a
  // child when this runs as root. The folder lets that user reach the file.
  ::chmod(dir_.c_str(), 0755);
  constexpr uid_t NOBODY = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) std::_Exit(3);
    const HostRun r = run({"list", archive});
    std::_Exit(r.status != 2 ? 1 : r.err.find("Permission denied") == std::string::npos ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: exit status not 2; 2: no \"Permission denied\"; 3: cannot become nobody";
#endif
}

// What the user sees, and the files written, do not depend on the number of
// workers: failures and collisions included.
TEST_F(HostTest, OutputDoesNotDependOnWorkers) {
  if (ONE_WORKER) GTEST_SKIP() << "skipped: several workers crash 32-bit Wine under qemu-user";
  std::vector<fx::Entry> entries;
  for (int i = 0; i < 300; ++i) {
    entries.push_back({"dir" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".bin",
                       fx::asset_data(static_cast<std::size_t>(100 + i * 13), static_cast<std::uint32_t>(i)),
                       i % 2 == 0, {}});
  }
  entries.push_back(stored("..\\dir3\\file3.bin", "collides once made safe"));
  entries.push_back(stored("dir1/file1.bin", "collides"));
  const std::string archive = write_archive(entries);
  std::optional<HostRun> first;
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(jobs);
    const fs::path dest = dir_ / "out";
    const HostRun r = run({"extract", "-v", "-j", jobs, archive, "-C", dest.string()});
    EXPECT_EQ(r.status, 1);
    for (int i = 0; i < 300; i += 37) {
      EXPECT_EQ(read_file(dest / ("dir" + std::to_string(i % 7)) / ("file" + std::to_string(i) + ".bin")),
                fx::asset_data(static_cast<std::size_t>(100 + i * 13), static_cast<std::uint32_t>(i)));
    }
    if (!first) {
      first = r;
    } else {
      EXPECT_EQ(r.out, first->out);
      EXPECT_EQ(r.err, first->err);
    }
    fs::remove_all(dest);
  }
}

}  // namespace
}  // namespace quarvel::test
