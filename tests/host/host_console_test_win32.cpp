// quarvel-host.exe as a program, interrupted from its console (Ctrl-C) or
// killed (TerminateProcess) while it writes a large entry: it leaves nothing
// or the complete file under the entry's name, never a part of it, and a
// file that was there stays as it was. Runs the built program in a child
// process and trusts nothing it leaves.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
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
using Clock = std::chrono::steady_clock;

constexpr std::size_t BIG = std::size_t{256} << 20;  // long enough to be caught while it is written

// The Ctrl-C reaches every process of the console, this one too, which
// counts and ignores it while the handler is installed.
std::atomic<int> own_copies{0};
BOOL WINAPI count_own_copy(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  ++own_copies;
  return TRUE;
}

// The program in a child process; ended by force if a test leaves it running.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const fs::path& err_file, DWORD flags) {
    std::string command = "\"" + std::string(QUARVEL_HOST_PROGRAM) + "\"";
    for (const std::string& a : args) command += " \"" + a + "\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    null_ = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
    err_ =
        ::CreateFileA(err_file.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_;
    startup.hStdOutput = null_;
    startup.hStdError = err_;
    const BOOL started =
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info_);
    if (started == FALSE) info_ = {};
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() {
    if (info_.hProcess != nullptr) {
      if (running()) {
        ::TerminateProcess(info_.hProcess, 1);
        ::WaitForSingleObject(info_.hProcess, 60000);
      }
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
    for (const HANDLE h : {null_, err_}) {
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  }

  bool started() const noexcept { return info_.hProcess != nullptr; }
  HANDLE handle() const noexcept { return info_.hProcess; }
  DWORD id() const noexcept { return info_.dwProcessId; }
  bool running() const noexcept { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code; ended by force and a failure when it does not end in time.
  DWORD wait() {
    if (::WaitForSingleObject(info_.hProcess, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "quarvel-host did not end";
      ::TerminateProcess(info_.hProcess, 1);
      ::WaitForSingleObject(info_.hProcess, 60000);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  // Every thread of the process stopped or started again, as SIGSTOP and
  // SIGCONT do: the entry cannot be finished while the event is on its way.
  void suspend(bool stop) const {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more != FALSE; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != info_.dwProcessId) continue;
      const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;
      if (stop) {
        ::SuspendThread(thread);
      } else {
        ::ResumeThread(thread);
      }
      ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
  }

 private:
  PROCESS_INFORMATION info_{};
  HANDLE null_ = INVALID_HANDLE_VALUE;
  HANDLE err_ = INVALID_HANDLE_VALUE;
};

// A console event can only be sent from a process attached to the console.
// Under the test runner this one has none, and Wine makes no console with a
// window there: the child gets a console of its own without one, which this
// process joins for the event. From a terminal, the child shares ours.
bool has_console() { return ::GetConsoleCP() != 0; }

// Ctrl-C to every process of the child's console (Wine delivers no
// Ctrl-Break, and a new process group would ignore Ctrl-C), then the child
// started again.
void interrupt(const HostProcess& host, bool joined) {
  const HANDLE std_handles[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                                ::GetStdHandle(STD_ERROR_HANDLE)};
  ::SetConsoleCtrlHandler(count_own_copy, TRUE);
  const int before = own_copies.load();
  BOOL sent = FALSE;
  if (joined) ::FreeConsole();  // under Wine a placeholder that no event reaches
  if (!joined || ::AttachConsole(host.id()) != FALSE) {
    sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_NE(sent, FALSE) << "GenerateConsoleCtrlEvent: error " << ::GetLastError();
  } else {
    ADD_FAILURE() << "cannot attach to the child's console: error " << ::GetLastError();
  }
  host.suspend(false);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (sent != FALSE && own_copies.load() == before && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (joined) {
    ::FreeConsole();  // the attach replaced the standard handles
    ::SetStdHandle(STD_INPUT_HANDLE, std_handles[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, std_handles[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, std_handles[2]);
  }
  // Left installed while this process's copy may still come.
  if (sent == FALSE || own_copies.load() != before) ::SetConsoleCtrlHandler(count_own_copy, FALSE);
}

// The plug-in's new file, written under a hidden name beside its destination,
// is there (and not, say, the probe the host writes to check the destination).
bool writing_beside(const fs::path& dest) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".part") return true;
  }
  return false;
}

// The largest file in dest that is the entry's, under its name or a hidden
// one (and not the host's probe of the destination), plus one; 0 when none.
std::uintmax_t largest_file(const fs::path& dest) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    const std::uintmax_t size = it->file_size(size_ec);
    const bool entry = it->path().filename() == "big.bin" || it->path().extension() == ".part";
    if (!size_ec && entry) largest = std::max(largest, size + 1);
  }
  return largest;
}

class HostConsoleTest : public InProcessHostTest {};

struct InterruptCase {
  const char* what;
  bool existed;  // big.bin was there before the run
};

TEST_F(HostConsoleTest, CtrlCMidEntryLeavesNoPartialFile) {
  // A Ctrl-C first raises and catches an exception in each process it
  // reaches, this one too; 32-bit Wine under qemu-user kills the process there.
  if (sizeof(void*) != 8) GTEST_SKIP() << "skipped: 32-bit Wine on qemu does not survive a console event";
  const std::vector<fx::Entry> entries = {{"big.bin", fx::Bytes(BIG, std::byte{0}), true, {}}};
  const std::string archive = write_archive(entries, "big.db");
  const InterruptCase cases[] = {
      {"new file", false},
      {"file that was there", true},
  };
  const bool joined = !has_console();
  int n = 0;
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    fs::create_directories(dest);
    if (c.existed) fx::write_file(dest / "big.bin", fx::bytes_of("old"));
    HostProcess host({"--plugin", plugin_path(), "extract", "-j1", archive, "-C", dest.string()}, dir_ / "err",
                     joined ? CREATE_NO_WINDOW : 0);
    ASSERT_TRUE(host.started()) << "cannot start quarvel-host: error " << ::GetLastError();
    // Stopped as soon as the writing shows: the new file the plug-in writes
    // under a hidden name beside the entry's.
    bool caught = false;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (!caught && host.running() && Clock::now() < deadline) {
      std::error_code ec;
      caught = writing_beside(dest);
      if (caught) host.suspend(true);
    }
    ASSERT_TRUE(caught) << "the entry was not seen being written";
    interrupt(host, joined);
    const DWORD code = host.wait();
    const fx::Bytes err = read_file(dir_ / "err");
    EXPECT_EQ(code, static_cast<DWORD>(CONTROL_C_EXIT))  // 0xC000013A
        << std::string(reinterpret_cast<const char*>(err.data()), err.size());
    std::vector<fs::path> left;
    for (const auto& item : fs::directory_iterator(dest)) left.push_back(item.path().filename());
    if (c.existed) {
      EXPECT_EQ(left, std::vector<fs::path>{"big.bin"});
      EXPECT_EQ(read_file(dest / "big.bin"), fx::bytes_of("old"));
    } else {
      EXPECT_EQ(left, std::vector<fs::path>{});
    }
  }
}

// Killed at each of several moments of a large stored and a large compressed
// entry, the program leaves under the entry's name nothing or the complete
// file, and nothing else in the folder. The moment is a size the file being
// written has reached, by any name: the process is stopped once it shows and
// killed while stopped.
TEST_F(HostConsoleTest, KilledMidEntryLeavesNothingOrTheWholeFile) {
  constexpr std::size_t SIZE = std::size_t{96} << 20;
  fx::Bytes data(SIZE);
  for (std::size_t i = 0; i < SIZE; ++i) data[i] = static_cast<std::byte>(i % 251 + 1);  // no zero tail passes
  struct KillCase {
    const char* what;
    bool compress;
    std::uintmax_t seen;  // kill once a file of the destination has this size + 1
  };
  const KillCase cases[] = {
      {"stored, as soon as its file is made", false, 0},
      {"compressed, as soon as its file is made", true, 0},
      {"stored, half written", false, SIZE / 2},
      {"compressed, half written", true, SIZE / 2},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const KillCase& c = cases[k];
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / ("killed" + std::to_string(k));
    const std::vector<fx::Entry> entries = {{"big.bin", data, c.compress, {}}};
    const std::string archive = write_archive(entries, "kill" + std::to_string(k) + ".db");
    // A run that ends before the moment shows proves nothing: tried again.
    bool caught = false;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
      fs::remove_all(dest);
      fs::create_directories(dest);
      HostProcess host({"--plugin", plugin_path(), "extract", "-j1", archive, "-C", dest.string()}, dir_ / "err",
                       CREATE_NO_WINDOW);
      ASSERT_TRUE(host.started()) << "cannot start quarvel-host: error " << ::GetLastError();
      const auto deadline = Clock::now() + std::chrono::minutes(5);
      while (!caught && host.running() && Clock::now() < deadline) {
        if (largest_file(dest) <= c.seen) continue;
        host.suspend(true);
        caught = host.running();
      }
      if (caught) {
        ::TerminateProcess(host.handle(), 9);
        EXPECT_EQ(host.wait(), 9u);
      } else {
        host.wait();
      }
    }
    ASSERT_TRUE(caught) << "the entry was never seen at that moment of its writing";
    std::vector<fs::path> left;
    for (const auto& item : fs::directory_iterator(dest)) left.push_back(item.path().filename());
    if (!left.empty()) {
      EXPECT_EQ(left, std::vector<fs::path>{"big.bin"});
      EXPECT_TRUE(read_file(dest / "big.bin") == data) << "big.bin is not the whole entry";
    }
  }
}

}  // namespace
}  // namespace quarvel::test
