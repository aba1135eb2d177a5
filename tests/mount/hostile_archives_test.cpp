// The mount over every archive of the fuzz corpus: each one either is refused
// before anything is mounted, or mounts, is walked and read through, and
// unmounts cleanly. The program never ends by a signal.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_archives.h"
#include "tests/mount/mount_session.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;

// Reads a file to its end or its first error; either is fine here.
void read_through(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  char buffer[65536];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

TEST(HostileArchivesTest, NeverCrashTheMount) {
  if (const auto reason = fuse_unavailable()) GTEST_SKIP() << *reason;
  const ScratchFolder scratch;
  std::vector<fs::path> corpus;
  for (const auto& e : fs::directory_iterator(QUARVEL_OPEN_ARCHIVE_CORPUS)) corpus.push_back(e.path());
  ASSERT_FALSE(corpus.empty());
  std::size_t mounted = 0;
  for (const fs::path& archive : corpus) {
    SCOPED_TRACE(archive.filename().string());
    MountSession mount(archive.string(), scratch.path() / "mnt");
    if (!mount.mounted()) {
      const Ending end = mount.ending();
      EXPECT_TRUE(end.exited && end.status == 2) << end.stderr_text;
      continue;
    }
    ++mounted;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(mount.root(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) read_through(it->path());
    }
    const Ending end = mount.unmount();
    EXPECT_TRUE(end.exited && end.status == 0) << end.stderr_text;
  }
  RecordProperty("mounted", static_cast<int>(mounted));
}

}  // namespace
}  // namespace quarvel::test
