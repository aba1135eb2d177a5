// Runs quarvel-mount in the foreground on a scratch mount point for a test,
// and unmounts it the way a user does (fusermount3 -u). Needs /dev/fuse and
// fusermount3; fuse_unavailable() says why a test must skip without them.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::test {

// Why nothing can be mounted here, or nothing when a mount can be tried.
std::optional<std::string> fuse_unavailable();

// Whether something is mounted on path (its device differs from its folder's).
bool is_mount_point(const std::filesystem::path& path);

// How the program ended: its exit status, or the signal that ended it.
struct Ending {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when !exited
  std::string stderr_text;
  std::string stdout_text;  // run_mount_program only
};

class MountSession {
 public:
  // Starts quarvel-mount -f [extra...] ARCHIVE MOUNTPOINT (mountpoint is made
  // if missing) and waits until the mount is there or the program has ended.
  MountSession(const std::string& archive, const std::filesystem::path& mountpoint,
               const std::vector<std::string>& extra = {});
  MountSession(const MountSession&) = delete;
  MountSession& operator=(const MountSession&) = delete;
  ~MountSession();

  bool mounted() const noexcept { return mounted_; }
  pid_t pid() const noexcept { return pid_; }
  const std::filesystem::path& root() const noexcept { return mountpoint_; }
  // What the program has written to stderr so far.
  std::string stderr_text() const;
  // fusermount3 -u (or the given signal to the program) and how it then ended.
  Ending unmount();
  Ending interrupt(int signal);
  // For a program that ended by itself before mounting.
  Ending ending();

 private:
  Ending wait_for_end();

  std::filesystem::path mountpoint_;
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;      // -1 once it has ended and been waited for
  int end_status_ = 0;  // its wait status then
  bool mounted_ = false;
};

// Runs quarvel-mount with these arguments to its end (no mount expected).
Ending run_mount_program(const std::vector<std::string>& args);

}  // namespace quarvel::test
