// Spawns the built program (its path comes from the build) and watches the
// mount point's device number to tell when the mount is there.
#include "tests/mount/mount_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto MOUNT_TIME_LIMIT = 20s;

pid_t spawn(const std::vector<std::string>& args, const fs::path& stderr_file,
            const fs::path& stdout_file = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  return pid;
}

Ending ending_of(int wait_status) {
  Ending e;
  e.exited = WIFEXITED(wait_status);
  e.status = e.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  return e;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int run_to_end(const std::vector<std::string>& args, const fs::path& stderr_file,
               const fs::path& stdout_file = "/dev/null") {
  int wait_status = 0;
  const pid_t pid = spawn(args, stderr_file, stdout_file);
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return wait_status;
}

}  // namespace

bool is_mount_point(const fs::path& path) {
  struct stat self {};
  struct stat parent {};
  return ::stat(path.c_str(), &self) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

std::optional<std::string> fuse_unavailable() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fd);
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return std::string("fusermount3 is not installed");
  return std::nullopt;
}

MountSession::MountSession(const std::string& archive, const fs::path& mountpoint,
                           const std::vector<std::string>& extra)
    : mountpoint_(mountpoint), stderr_file_(mountpoint.string() + ".stderr") {
  fs::create_directories(mountpoint_);
  std::vector<std::string> args = {QUARVEL_MOUNT_PATH, "-f"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive);
  args.push_back(mountpoint_.string());
  pid_ = spawn(args, stderr_file_);
  const auto give_up = std::chrono::steady_clock::now() + MOUNT_TIME_LIMIT;
  while (std::chrono::steady_clock::now() < give_up) {
    if (is_mount_point(mountpoint_)) {
      mounted_ = true;
      return;
    }
    int wait_status = 0;
    if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
      end_status_ = wait_status;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

MountSession::~MountSession() {
  if (mounted_) run_to_end({"fusermount3", "-uz", mountpoint_.string()}, "/dev/null");
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove(stderr_file_, ignored);
}

std::string MountSession::stderr_text() const { return read_text(stderr_file_); }

Ending MountSession::wait_for_end() {
  if (pid_ > 0) {
    while (::waitpid(pid_, &end_status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  Ending e = ending_of(end_status_);
  e.stderr_text = stderr_text();
  mounted_ = mounted_ && is_mount_point(mountpoint_);
  return e;
}

Ending MountSession::unmount() {
  const int status = run_to_end({"fusermount3", "-u", mountpoint_.string()}, mountpoint_.string() + ".umount");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("fusermount3 -u failed: " + read_text(mountpoint_.string() + ".umount"));
  }
  return wait_for_end();
}

Ending MountSession::interrupt(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
  return wait_for_end();
}

Ending MountSession::ending() { return wait_for_end(); }

Ending run_mount_program(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QUARVEL_MOUNT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  char name[] = "/tmp/quarvel-mount-stderr-XXXXXX";
  char out_name[] = "/tmp/quarvel-mount-stdout-XXXXXX";
  for (char* file : {name, out_name}) {
    const int fd = ::mkstemp(file);
    if (fd >= 0) ::close(fd);
  }
  Ending e = ending_of(run_to_end(all, name, out_name));
  e.stderr_text = read_text(name);
  e.stdout_text = read_text(out_name);
  ::unlink(name);
  ::unlink(out_name);
  return e;
}

}  // namespace quarvel::test
