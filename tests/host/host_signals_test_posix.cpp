// quarvel-host as a program, ended by a signal while it writes a large entry:
// no part of the entry is left under its final name, and a file that was
// there before the run is never removed. Also a size limit below the entry:
// a failed write, not a killed program. Runs the built program in a child
// process and trusts nothing it leaves behind.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

constexpr std::size_t BIG = std::size_t{256} << 20;  // long enough to be caught while it is written

// How the child is set up: RLIMIT_FSIZE in bytes (0: none), the descriptor
// for its standard output (-1: /dev/null), its TMPDIR (empty: as ours).
struct ChildSetup {
  rlim_t file_limit = 0;
  int out = -1;
  std::string tmpdir;
};

pid_t start_host(const std::vector<std::string>& args, const ChildSetup& setup, const fs::path& err_file) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.file_limit != 0) {
    const rlimit limit{setup.file_limit, setup.file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!setup.tmpdir.empty()) ::setenv("TMPDIR", setup.tmpdir.c_str(), 1);
  const int out = setup.out >= 0 ? setup.out : ::open("/dev/null", O_WRONLY);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> argv;
  std::string program = QUARVEL_HOST_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Waits for the child; a deadline so that a hung program fails the test
// instead of hanging it.
int wait_for(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "quarvel-host did not end";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

std::string text_of(const fs::path& path) {
  const std::vector<std::byte> bytes = read_file(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class HostSignalTest : public ScratchTest {
 protected:
  std::string big_archive() {
    const std::vector<fx::Entry> entries = {{"big.bin", fx::Bytes(BIG, std::byte{0}), true, {}}};
    return write_archive(entries, "big.db");
  }
};

// Whether process `pid` holds a file open in `folder` that is not the
// program's probe of the destination: the new file it writes there.
bool writes_in(pid_t pid, const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(prefix) && target.find("probe") == std::string::npos) return true;
  }
  return false;
}

struct SignalCase {
  const char* what;
  int signal;
  bool existed;  // big.bin was there before the run
};

TEST_F(HostSignalTest, SignalMidEntryLeavesNoPartialFile) {
  const std::string archive = big_archive();
  const SignalCase cases[] = {
      {"SIGTERM, new file", SIGTERM, false},
      {"SIGINT, new file", SIGINT, false},
      {"SIGHUP, new file", SIGHUP, false},
      {"SIGTERM, file that was there", SIGTERM, true},
  };
  int n = 0;
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    fs::create_directories(dest);
    if (c.existed) fx::write_file(dest / "big.bin", fx::bytes_of("old"));
    const pid_t pid =
        start_host({"--plugin", plugin_path(), "extract", "-j1", archive, "-C", dest.string()}, {}, dir_ / "err");
    // Stopped as soon as the writing shows: a file the program holds open in
    // the destination, which has the entry's name only once complete.
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      caught = writes_in(pid, dest);
      if (caught) ::kill(pid, SIGSTOP);
      int status = 0;
      if (!caught && ::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ASSERT_TRUE(caught) << "the entry was not seen being written";
    ::kill(pid, c.signal);
    ::kill(pid, SIGCONT);
    const int status = wait_for(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    if (c.existed) {
      EXPECT_EQ(read_file(dest / "big.bin"), fx::bytes_of("old"));
    } else {
      EXPECT_FALSE(fs::exists(dest / "big.bin"));
    }
    // Nothing else either: no new file left half written beside the old one.
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(dest)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, c.existed ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
  }
}

TEST_F(HostSignalTest, FileSizeLimitIsAWriteFailure) {
  const std::string archive = big_archive();
  const fs::path dest = dir_ / "out";
  const pid_t pid =
      start_host({"--plugin", plugin_path(), "extract", archive, "-C", dest.string()}, {1 << 20, -1, ""}, dir_ / "err");
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = text_of(dir_ / "err");
  EXPECT_NE(text.find("'big.bin': cannot extract: File too large\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dest / "big.bin"));
}

// What is in the child's TMPDIR: the private folder, and its file while there.
std::vector<fs::path> left_in(const fs::path& tmp) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    found.push_back(it->path());
  }
  return found;
}

// cat is ended as soon as its private folder shows (the signal may land
// between making the folder and registering it for removal), while it
// writes the entry (SIGTERM, SIGINT) or while its reader takes nothing
// (SIGTERM after the entry was written): nothing stays in TMPDIR.
TEST_F(HostSignalTest, CatLeavesNothingInTheTemporaryFolder) {
  const std::string archive = big_archive();
  enum class Moment { made, written, streamed };
  struct Case {
    const char* what;
    int signal;
    Moment moment;  // streamed: the private file is unlinked already, only its folder is left
  };
  const Case cases[] = {
      {"SIGTERM as soon as the folder is made", SIGTERM, Moment::made},
      {"SIGTERM while written", SIGTERM, Moment::written},
      {"SIGINT while written", SIGINT, Moment::written},
      {"SIGTERM while streamed", SIGTERM, Moment::streamed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tmp = dir_ / ("tmp" + std::to_string(n++));
    fs::create_directories(tmp);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = start_host({"--plugin", plugin_path(), "cat", archive, "big.bin"}, {0, pipe_fds[1], tmp.string()},
                                 dir_ / "err");
    ::close(pipe_fds[1]);
    bool caught = false;
    if (c.moment == Moment::streamed) {
      // Bytes in the pipe: the private file was written and unlinked, for
      // the program streams only after that. (An empty private folder alone
      // is also what the program shows before the plug-in starts writing.)
      pollfd readable{pipe_fds[0], POLLIN, 0};
      caught = ::poll(&readable, 1, 60 * 1000) == 1 && (readable.revents & POLLIN) != 0;
    } else {
      // Made: the private folder shows. Written: the program holds a file
      // open in it (named or not yet, as the plug-in makes new files).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!caught && std::chrono::steady_clock::now() < deadline) {
        const std::vector<fs::path> found = left_in(tmp);
        caught = !found.empty() && (c.moment == Moment::made || writes_in(pid, found[0]));
      }
    }
    if (caught) ::kill(pid, SIGSTOP);
    EXPECT_TRUE(caught) << "the entry was not seen being written";
    ::kill(pid, c.signal);
    ::kill(pid, SIGCONT);
    const int status = wait_for(pid);
    ::close(pipe_fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(left_in(tmp), std::vector<fs::path>{});
  }
}

// A reader that is gone (| head): the program ends quietly by SIGPIPE, as
// tar and unzip do, after cat has removed its private folder.
TEST_F(HostSignalTest, AReaderThatIsGoneEndsTheProgramQuietly) {
  const std::string archive = big_archive();
  const std::vector<std::string> commands[] = {{"cat", archive, "big.bin"}, {"list", archive}};
  int n = 0;
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const fs::path tmp = dir_ / ("tmp" + std::to_string(n++));
    fs::create_directories(tmp);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    std::vector<std::string> args = {"--plugin", plugin_path()};
    args.insert(args.end(), command.begin(), command.end());
    const pid_t pid = start_host(args, {0, pipe_fds[1], tmp.string()}, dir_ / "err");
    ::close(pipe_fds[1]);
    const int status = wait_for(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(text_of(dir_ / "err"), "");
    EXPECT_EQ(left_in(tmp), std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace quarvel::test
