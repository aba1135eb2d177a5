// quarvel-mount's command line: usage errors and archives that cannot be
// opened end with exit 2 and a reason before anything is mounted; help and
// version succeed; without -f the program leaves a mount behind and returns.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_archives.h"
#include "tests/mount/mount_session.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineTest, RefusesWhatCannotBeMounted) {
  const ScratchFolder scratch;
  const std::string mnt = (scratch.path() / "mnt").string();
  fs::create_directories(mnt);
  const std::string not_archive = scratch.put("notes.txt", fixture::bytes_of("just text, no chunks"));
  const std::string good = scratch.put("good.db", fixture::build_archive(sample_entries(1)).bytes);
  // No writer will ever come: an open that waited for one would never return.
  const std::string fifo = (scratch.path() / "fifo.db").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Mount points that would hide what is there: a file, and a folder with something in it.
  const std::string file_point = scratch.put("point.txt", fixture::bytes_of("kept"));
  const std::string full_point = (scratch.path() / "full").string();
  fs::create_directories(full_point);
  scratch.put("full/inside.txt", fixture::bytes_of("kept too"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in stderr
  };
  const Case cases[] = {
      {{}, 2, "usage:"},
      {{good}, 2, "usage:"},
      {{good, mnt, "extra"}, 2, ""},
      {{"--cache-size=lots", good, mnt}, 2, "is not a size"},
      {{(scratch.path() / "missing.db").string(), mnt}, 2, "No such file or directory"},
      {{scratch.path().string(), mnt}, 2, "Is a directory"},
      {{fifo, mnt}, 2, "not a regular file"},
      {{"/dev/zero", mnt}, 2, "not a regular file"},
      {{not_archive, mnt}, 2, "is not a db archive"},
      {{good, file_point}, 2, "'" + file_point + "': it is not a folder (Not a directory)"},
      {{good, full_point}, 2, "'" + full_point + "': it is not empty; give -o nonempty"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("quarvel-mount" + shown);
    const Ending end = run_mount_program(c.args);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status) << end.stderr_text;
    EXPECT_NE(end.stderr_text.find(c.says), std::string::npos) << end.stderr_text;
    for (const std::string& point : {mnt, file_point, full_point}) {
      EXPECT_FALSE(is_mount_point(point)) << point;
      if (is_mount_point(point)) std::system(("fusermount3 -u '" + point + "'").c_str());
    }
  }
}

TEST(CommandLineTest, WithoutForegroundTheMountOutlivesTheCommand) {
  if (const auto reason = fuse_unavailable()) GTEST_SKIP() << *reason;
  const ScratchFolder scratch;
  const fs::path mnt = scratch.path() / "mnt";
  fs::create_directories(mnt);
  const std::vector<fixture::Entry> entries = sample_entries(2);
  const std::string archive = scratch.put("good.db", fixture::build_archive(entries).bytes);
  // What was in the folder is hidden while mounted, and only with -o nonempty.
  scratch.put("mnt/hidden.txt", fixture::bytes_of("under the mount"));
  const Ending end = run_mount_program({"-o", "nonempty", archive, mnt.string()});
  ASSERT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  ASSERT_TRUE(is_mount_point(mnt));
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(mnt)) files += e.is_regular_file();
  EXPECT_EQ(files, entries.size());
  EXPECT_EQ(std::system(("fusermount3 -u '" + mnt.string() + "'").c_str()), 0);
  EXPECT_FALSE(is_mount_point(mnt));
}

}  // namespace
}  // namespace quarvel::test
