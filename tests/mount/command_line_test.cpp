// quarvel-mount's command line: usage errors and archives that cannot be
// opened end with exit 2 and one line of reason (a usage error with a hint
// after it) before anything is mounted; help and version succeed; without -f
// the program leaves a mount behind, says where its messages go and returns.
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  const std::string missing_point = (scratch.path() / "nowhere").string();
  const std::string hint = "\nTry 'quarvel-mount --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in stderr
  };
  const Case cases[] = {
      {{}, 2, "quarvel-mount: missing ARCHIVE and MOUNTPOINT: the db archive and the folder to show it in" + hint},
      {{good}, 2, "quarvel-mount: missing MOUNTPOINT after '" + good + "': the folder to show the archive in" + hint},
      {{good, mnt, "extra"}, 2, "quarvel-mount: unexpected operand 'extra': give one ARCHIVE and one MOUNTPOINT" + hint},
      {{"--bogus", good, mnt}, 2, "quarvel-mount: unknown option '--bogus'" + hint},
      {{good, mnt, "-o"}, 2, "quarvel-mount: -o needs mount options" },
      {{"--cache-size=lots", good, mnt}, 2, "is not a size"},
      {{"--cache-size"}, 2, "quarvel-mount: --cache-size needs a SIZE, such as 256M" + hint},
      {{"--cache-size=1M", good, mnt}, 2, "quarvel-mount: --cache-size: '1M' is less than 8 MiB"},
      // Not libfuse's "bad mount point" and the whole usage, but one line that says what to do.
      {{good, missing_point}, 2,
       "quarvel-mount: cannot mount on '" + missing_point + "': it does not exist; make the folder first (mkdir)\n"},
      // Both forms of --cache-size and -o are taken: the next check is the mount point's.
      {{"--cache-size", "64M", good, missing_point}, 2, "'" + missing_point + "': it does not exist"},
      {{"-o", "nonempty", "--cache-size=64M", good, missing_point}, 2, "'" + missing_point + "': it does not exist"},
      {{"-onoatime,nonempty", "--", good, missing_point}, 2, "'" + missing_point + "': it does not exist"},
      {{(scratch.path() / "missing.db").string(), mnt}, 2, "No such file or directory"},
      {{scratch.path().string(), mnt}, 2, "Is a directory"},
      {{fifo, mnt}, 2, "not a regular file"},
      {{"/dev/zero", mnt}, 2, "not a regular file"},
      {{not_archive, mnt}, 2, "is not a db archive"},
      {{good, file_point}, 2, "'" + file_point + "': it is not a folder (Not a directory)"},
      {{good, full_point}, 2, "'" + full_point + "': it is not empty; give -o nonempty"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"-h", good}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("quarvel-mount" + shown);
    const Ending end = run_mount_program(c.args);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status) << end.stderr_text;
    EXPECT_NE(end.stderr_text.find(c.says), std::string::npos) << end.stderr_text;
    EXPECT_EQ(end.stderr_text.find("usage:"), std::string::npos) << end.stderr_text;
    EXPECT_EQ(end.stderr_text.find("fuse:"), std::string::npos) << end.stderr_text;
    EXPECT_LE(std::count(end.stderr_text.begin(), end.stderr_text.end(), '\n'), 2) << end.stderr_text;
    for (const std::string& point : {mnt, file_point, full_point}) {
      EXPECT_FALSE(is_mount_point(point)) << point;
      if (is_mount_point(point)) std::system(("fusermount3 -u '" + point + "'").c_str());
    }
  }
}

// Help names each option once, ours and the FUSE options we pass on.
TEST(CommandLineTest, HelpListsEveryOptionOnce) {
  const Ending end = run_mount_program({"--help"});
  ASSERT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  for (const char* option : {"--cache-size=SIZE", "-h, --help", "-V, --version", "    -f ", "    -d ", "    -s ",
                             "-o nonempty", "-o allow_other", "-o max_threads"}) {
    SCOPED_TRACE(option);
    const std::size_t first = end.stdout_text.find(option);
    ASSERT_NE(first, std::string::npos) << end.stdout_text;
    EXPECT_EQ(end.stdout_text.find(option, first + 1), std::string::npos) << end.stdout_text;
  }
  EXPECT_EQ(end.stdout_text.find("   --help  "), std::string::npos) << end.stdout_text;
}

// A folder something is mounted on is named as such, not as "not empty":
// a live mount, and one whose program was killed.
TEST(CommandLineTest, AMountPointIsReportedAsOne) {
  if (const auto reason = fuse_unavailable()) GTEST_SKIP() << *reason;
  const ScratchFolder scratch;
  const std::string good = scratch.put("good.db", fixture::build_archive(sample_entries(2)).bytes);
  struct Case {
    const char* what;
    bool kill_first;
    const char* says;
  };
  const Case cases[] = {
      {"mounted", false, "it is a mount point already; unmount it first (fusermount3 -u)"},
      {"its program killed", true, "it is the mount point of a program that has ended; unmount it first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MountSession first(good, scratch.path() / "mnt");
    ASSERT_TRUE(first.mounted()) << first.ending().stderr_text;
    const std::string mnt = first.root().string();
    if (c.kill_first) first.interrupt(SIGKILL);
    const Ending end = run_mount_program({good, mnt});
    EXPECT_TRUE(end.exited && end.status == 2) << end.stderr_text;
    EXPECT_NE(end.stderr_text.find("cannot mount on '" + mnt + "': " + c.says), std::string::npos)
        << end.stderr_text;
    EXPECT_EQ(end.stderr_text.find("not empty"), std::string::npos) << end.stderr_text;
    if (c.kill_first) {
      EXPECT_EQ(std::system(("fusermount3 -uz '" + mnt + "'").c_str()), 0);
    } else {
      EXPECT_TRUE(first.unmount().exited);
    }
  }
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without -f and with no log daemon, what the mount says after it went into
// the background lands in the user's state folder, and the command said so.
TEST(CommandLineTest, InTheBackgroundMessagesGoWhereTheCommandSaid) {
  if (const auto reason = fuse_unavailable()) GTEST_SKIP() << *reason;
  if (::access("/dev/log", F_OK) == 0) GTEST_SKIP() << "skipped: a system log listens at /dev/log here";
  const ScratchFolder scratch;
  const fs::path mnt = scratch.path() / "mnt";
  fs::create_directories(mnt);
  const fs::path state = scratch.path() / "state";
  // An entry whose region runs past the end of the archive: its read fails and is named.
  const fixture::Record records[] = {
      {"sub\\past_end.dds", 1'000'000, 1'000'000, 0, DATA_START, {}},
  };
  const std::string archive = scratch.put("damaged.db", archive_with_records(fixture::bytes_of("x"), records));
  const char* was = std::getenv("XDG_STATE_HOME");
  const std::string kept = was == nullptr ? "" : was;
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const Ending end = run_mount_program({archive, mnt.string()});
  if (was == nullptr) ::unsetenv("XDG_STATE_HOME"); else ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
  ASSERT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  ASSERT_TRUE(is_mount_point(mnt));
  const fs::path log = state / "quarvel-mount" / "messages.log";
  EXPECT_NE(end.stderr_text.find("messages from now on go to '" + log.string() + "'"), std::string::npos)
      << end.stderr_text;
  const int fd = ::open((mnt / "sub" / "past_end.dds").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  char byte;
  errno = 0;
  EXPECT_EQ(fd < 0 ? -1 : ::read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(std::system(("fusermount3 -u '" + mnt.string() + "'").c_str()), 0);
  EXPECT_NE(text_of(log).find("cannot read 'sub/past_end.dds': "), std::string::npos) << text_of(log);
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
