// quarvel-host killed with SIGKILL while it writes a large entry, stored or
// compressed, at chosen moments: the entry's name holds nothing or the whole
// entry, never part of it, and `extract -k` afterwards writes it in full. The
// program runs under ptrace, so each moment is a system call the test saw;
// a seccomp filter refuses unnamed files (O_TMPFILE) the way a file system
// without them does, to take the hidden-name way too. Also a file that
// appears under the name meanwhile, which the new file does not replace.
// Linux only.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

#if defined(__x86_64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t THIS_ARCH = 0;  // no filter written for this system
#endif

// Large enough to have its blocks reserved before the first byte, and for a
// compressed entry to pass through the window in several writes.
constexpr std::size_t ENTRY_SIZE = std::size_t{24} << 20;

// What the program's system calls are refused, as some file systems refuse them.
struct Refusals {
  bool unnamed_files = false;  // O_TMPFILE: EOPNOTSUPP
  bool copy_range = false;     // copy_file_range: ENOSYS, so a stored entry is copied in steps
};

// A seccomp filter for `refusals`: the low word of an open's flags (the
// systems named above are little-endian) and the call's number decide.
std::vector<sock_filter> filter_for(const Refusals& refusals) {
  constexpr std::uint32_t UNNAMED = O_TMPFILE & ~O_DIRECTORY;
  auto refuse = [](int error) -> sock_filter {
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error));
  };
  std::vector<sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (refusals.copy_range) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 0, 1));
    f.push_back(refuse(ENOSYS));
  }
  auto refuse_unnamed = [&](long call, std::size_t flags_arg) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 4));
    f.push_back(
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * flags_arg)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UNNAMED, 0, 1));
    f.push_back(refuse(EOPNOTSUPP));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  };
  if (refusals.unnamed_files) {
    refuse_unnamed(SYS_openat, 2);
#ifdef SYS_open
    refuse_unnamed(SYS_open, 1);
#endif
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return f;
}

// Runs `body` in a child process, to be traced from its start, with
// `refusals` in force; the child ends with what body returns.
pid_t start_traced(const Refusals& refusals, const std::function<int()>& body) {
  const std::vector<sock_filter> filter = filter_for(refusals);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(126);
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
  ::raise(SIGSTOP);
  ::_exit(body());
}

// Replaces this process by quarvel-host with `args`, its standard error
// going to err_file (/dev/null when empty); 127 when it cannot.
int exec_host(const std::vector<std::string>& args, const fs::path& err_file = {}) {
  const int out = ::open("/dev/null", O_WRONLY);
  const int err = err_file.empty() ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> argv;
  std::string program_path = QUARVEL_HOST_PROGRAM;
  argv.push_back(program_path.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return 127;
}

enum class Moment {
  before_first_byte,  // the first write into the new file is about to run
  midway,             // some bytes are in, a write of more is about to run
  before_naming,      // every byte is in; the call that names the file is about to run
  after_naming,       // that call has just succeeded
};

// Whether descriptor `fd` of process `pid` is a file in `folder`, named or not.
bool in_folder(pid_t pid, std::uint64_t fd, const std::string& folder) {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return !ec && target.string().starts_with(folder + "/");
}

bool names_a_file(std::uint64_t call) {
  for (const long naming : {
           long{SYS_linkat},
           long{SYS_renameat2},
#ifdef SYS_link
           long{SYS_link},
#endif
#ifdef SYS_rename
           long{SYS_rename},
#endif
#ifdef SYS_renameat
           long{SYS_renameat},
#endif
       }) {
    if (call == static_cast<std::uint64_t>(naming)) return true;
  }
  return false;
}

// Follows the traced program's main thread (the one worker of -j1) from
// call to call up to `moment` of writing `size` bytes into `folder`. True
// when the moment came, the program stopped there; false when it ended first.
bool run_to(pid_t pid, Moment moment, std::uint64_t size, const fs::path& folder) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  const std::string dest = fs::canonical(folder).string();
  std::uint64_t written = 0;
  bool writing = false;  // in a call that writes into the new file
  bool naming = false;   // in the call that names it
  int pass_signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_signal) != 0) return false;
    pass_signal = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (status >> 16 == 0) pass_signal = WSTOPSIG(status);  // a signal, not a ptrace event
      continue;
    }
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0) return false;
    if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const std::uint64_t nr = call.entry.nr;
      const bool writes = nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_copy_file_range;
      if (writes && in_folder(pid, nr == SYS_copy_file_range ? call.entry.args[2] : call.entry.args[0], dest)) {
        if ((moment == Moment::before_first_byte && written == 0) ||
            (moment == Moment::midway && written > 0 && written < size))
          return true;
        writing = true;
      } else if (names_a_file(nr) && written == size) {
        if (moment == Moment::before_naming) return true;
        naming = true;
      }
    } else if (call.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (writing && call.exit.rval > 0) written += static_cast<std::uint64_t>(call.exit.rval);
      if (naming && moment == Moment::after_naming && call.exit.rval == 0) return true;
      writing = naming = false;
    }
  }
}

// True when the moment came and the program died of SIGKILL there.
bool kill_at(pid_t pid, Moment moment, std::uint64_t size, const fs::path& folder) {
  const bool came = run_to(pid, moment, size, folder);
  ::kill(pid, SIGKILL);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && came && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int run_host(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(exec_host(args));
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct KillCase {
  const char* name;
  bool compressed;
  Moment moment;
  Refusals refusals;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// A stored entry is copied by one call where the system can: it is copied in
// steps only for the moment between two of them.
constexpr Refusals UNNAMED{};
constexpr Refusals HIDDEN{true, false};
constexpr Refusals UNNAMED_STEPS{false, true};
constexpr Refusals HIDDEN_STEPS{true, true};

const KillCase KILLS[] = {
    {"stored_before_first_byte", false, Moment::before_first_byte, UNNAMED},
    {"stored_midway", false, Moment::midway, UNNAMED_STEPS},
    {"stored_before_naming", false, Moment::before_naming, UNNAMED},
    {"stored_after_naming", false, Moment::after_naming, UNNAMED},
    {"compressed_before_first_byte", true, Moment::before_first_byte, UNNAMED},
    {"compressed_midway", true, Moment::midway, UNNAMED},
    {"compressed_before_naming", true, Moment::before_naming, UNNAMED},
    {"compressed_after_naming", true, Moment::after_naming, UNNAMED},
    {"hidden_stored_before_first_byte", false, Moment::before_first_byte, HIDDEN},
    {"hidden_stored_midway", false, Moment::midway, HIDDEN_STEPS},
    {"hidden_stored_before_naming", false, Moment::before_naming, HIDDEN},
    {"hidden_stored_after_naming", false, Moment::after_naming, HIDDEN},
    {"hidden_compressed_before_first_byte", true, Moment::before_first_byte, HIDDEN},
    {"hidden_compressed_midway", true, Moment::midway, HIDDEN},
    {"hidden_compressed_before_naming", true, Moment::before_naming, HIDDEN},
    {"hidden_compressed_after_naming", true, Moment::after_naming, HIDDEN},
};

class LargeEntryWrite : public ScratchTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  // The archive's bytes, made once: compressing the entry is the slow part.
  static const fx::Bytes& archive_bytes() {
    static const fx::Bytes bytes = [] {
      const fx::Bytes data = fx::asset_data(ENTRY_SIZE, 7);
      const std::vector<fx::Entry> entries = {{"stored.bin", data, false, std::nullopt},
                                              {"packed.bin", data, true, std::nullopt}};
      return fx::build_archive(entries).bytes;
    }();
    return bytes;
  }
};

TEST_P(LargeEntryWrite, KillLeavesNothingOrTheWholeFileUnderItsName) {
  const KillCase& c = GetParam();
  if (THIS_ARCH == 0) GTEST_SKIP() << "skipped: no system call filter is written for this processor";
  const std::string archive = write_bytes(archive_bytes(), "big.db");
  const fx::Bytes data = fx::asset_data(ENTRY_SIZE, 7);
  const std::string name = c.compressed ? "packed.bin" : "stored.bin";
  const fs::path dest = dir_ / "out";
  fs::create_directories(dest);

  const pid_t pid = start_traced(c.refusals, [&] {
    return exec_host({"--plugin", plugin_path(), "extract", "-j1", archive, "-C", dest.string(), name}, dir_ / "err");
  });
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(kill_at(pid, c.moment, ENTRY_SIZE, dest)) << "the moment did not come, or the kill did not end it";

  const bool named = c.moment == Moment::after_naming;
  std::error_code ec;
  if (named) {
    EXPECT_EQ(read_file(dest / name), data) << "the file under the name is not the whole entry";
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / name, ec))) << "part of the entry is under its name";
  }
  // Nothing else but, where the system makes no unnamed files, the hidden
  // name of the new file, which a killed program cannot remove: the sign
  // that this way was taken.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dest)) {
    if (item.path().filename() != name) left.push_back(item.path().filename().string());
  }
  if (c.refusals.unnamed_files) {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".quarvel-") && left[0].ends_with(".part")) << left[0];
  } else {
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  // Keeping what is there never keeps a part of the entry.
  EXPECT_EQ(run_host({"--plugin", plugin_path(), "extract", "-k", "-j1", archive, "-C", dest.string(), name}), 0);
  EXPECT_EQ(read_file(dest / name), data);
}

INSTANTIATE_TEST_SUITE_P(Moments, LargeEntryWrite, ::testing::ValuesIn(KILLS),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace quarvel::test

namespace quarvel::test {
namespace {

// A file that appears under the name while the entry is written is kept: a
// new file takes only a name nobody holds, and the entry cannot be created.
// The plug-in is called in the traced process itself.
TEST_F(LargeEntryWrite, FileThatAppearsMeanwhileIsKept) {
  if (THIS_ARCH == 0) GTEST_SKIP() << "skipped: no system call filter is written for this processor";
  Handle handle(write_bytes(archive_bytes(), "big.db"));
  ASSERT_TRUE(handle);
  const fx::Bytes theirs = fx::bytes_of("made by another program meanwhile");
  int n = 0;
  for (const bool compressed : {false, true}) {
    for (const Refusals& refusals : {UNNAMED, HIDDEN}) {
      std::string name = compressed ? "packed.bin" : "stored.bin";
      SCOPED_TRACE(name + (refusals.unnamed_files ? ", hidden name" : ", unnamed"));
      const fs::path dest = dir_ / ("out" + std::to_string(n++));
      fs::create_directories(dest);
      ASSERT_TRUE(seek_entry(handle.get(), name));
      std::string dest_path = dest.string() + "/";
      const pid_t pid = start_traced(refusals, [&] {
        return plugin().ProcessFile(handle.get(), host::PK_EXTRACT, dest_path.data(), name.data());
      });
      ASSERT_GT(pid, 0);
      const bool came = run_to(pid, Moment::before_naming, ENTRY_SIZE, dest);
      if (came) fx::write_file(dest / name, theirs);
      ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(came) << "the moment did not come";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == host::E_ECREATE) << "status " << status;
      EXPECT_EQ(read_file(dest / name), theirs);
      std::vector<std::string> left;
      for (const auto& item : fs::directory_iterator(dest)) left.push_back(item.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{name});
      rewind_listing(handle.get());
    }
  }
}

}  // namespace
}  // namespace quarvel::test
