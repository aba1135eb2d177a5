// quarvel-mount's command line as words: what each form gives, and the one
// line each mistake is told in. No program is run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mount/mount_options.h"

namespace quarvel::mount {
namespace {

TEST(MountOptionsTest, TakesEachFormAndNamesEachMistake) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
    std::uint64_t cache_size = 0;
    std::vector<std::string> fuse_args = {};
    bool nonempty = false;
    bool foreground = false;
  };
  const Case cases[] = {
      {{"a.db", "mnt"}, ""},
      {{"--cache-size=64M", "a.db", "mnt"}, "", 64u << 20},
      {{"a.db", "--cache-size", "64M", "mnt"}, "", 64u << 20},
      {{"--cache-size=8M", "a.db", "mnt"}, "", 8u << 20},
      {{"-o", "nonempty", "a.db", "mnt"}, "", 0, {}, true},
      {{"-oallow_other,nonempty,max_threads=4", "a.db", "mnt"}, "", 0, {"-o", "allow_other,max_threads=4"}, true},
      {{"-o", "fsname=x\\,nonempty", "a.db", "mnt"}, "", 0, {"-o", "fsname=x\\,nonempty"}},
      {{"-f", "-s", "a.db", "mnt"}, "", 0, {"-f", "-s"}, false, true},
      {{"-d", "a.db", "mnt"}, "", 0, {"-d"}, false, true},
      {{"--", "-a.db", "mnt"}, ""},
      {{}, "missing ARCHIVE and MOUNTPOINT: the db archive and the folder to show it in"},
      {{"a.db"}, "missing MOUNTPOINT after 'a.db': the folder to show the archive in"},
      {{"a.db", "mnt", "more"}, "unexpected operand 'more': give one ARCHIVE and one MOUNTPOINT"},
      {{"--cache-size"}, "--cache-size needs a SIZE, such as 256M"},
      {{"--cache-size=", "a.db", "mnt"}, "--cache-size: '' is not a size (a number with K, M, G or T after it)"},
      {{"--cache-size=0", "a.db", "mnt"}, "--cache-size: '0' is less than 8 MiB, the room one read of a large entry needs"},
      {{"-o"}, "-o needs mount options, such as -o allow_other"},
      {{"--cache", "a.db", "mnt"}, "unknown option '--cache'"},
      {{"-x\x1b", "a.db", "mnt"}, "unknown option '-x\\x1b'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const ParsedMountOptions parsed = parse_mount_options(c.args);
    EXPECT_EQ(parsed.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(parsed.options.cache_size, c.cache_size);
    EXPECT_EQ(parsed.options.fuse_args, c.fuse_args);
    EXPECT_EQ(parsed.options.nonempty, c.nonempty);
    EXPECT_EQ(parsed.options.foreground, c.foreground);
    EXPECT_EQ(parsed.options.mountpoint, "mnt");
  }
}

// Help and version need no operands, and win over missing ones.
TEST(MountOptionsTest, HelpAndVersionNeedNoOperands) {
  for (const char* word : {"-h", "--help", "-V", "--version"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> args = {word};
    const ParsedMountOptions parsed = parse_mount_options(args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.help || parsed.options.version);
  }
}

}  // namespace
}  // namespace quarvel::mount
