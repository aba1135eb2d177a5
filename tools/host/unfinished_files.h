// Files an extraction is writing that were not there before it started, the
// watch that removes them when a signal ends the program, so that no partial
// file is left under a final name, and the interrupt flag beside it. Trusts the plug-in to write a file
// it replaces beside it and rename it over: a file that was there is never
// touched here.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace quarvel::tools {

// Claimed by a worker around one ProcessFile call. Registers `path` when
// `vacant`: nothing was there when the caller looked, or it is an empty
// private folder this program just made; unless finished() is called, the
// destructor removes what is there. A signal removes the newest first, so a
// folder after its files.
class UnfinishedFile {
 public:
  UnfinishedFile(std::string path, bool vacant);
  // Makes a file or folder by `make`, which returns its path, and registers
  // it under the same lock the signal watch takes, so that a signal cannot
  // land between the two and leave it. What `make` throws goes to the caller.
  explicit UnfinishedFile(const std::function<std::string()>& make);
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
  ~UnfinishedFile();
  void finished() noexcept { finished_ = true; }

 private:
  std::uint64_t id_ = 0;  // 0: not registered (something was there)
  std::string path_;
  bool finished_ = false;
};

// Removes every registered file and keeps the registry locked, so that no
// worker registers another: for the signal watch, just before the program ends.
void remove_unfinished_files_and_hold() noexcept;

// While it lives, SIGINT, SIGTERM and SIGHUP remove the unfinished files and
// then end the program by that signal at once; SIGXFSZ is ignored, so a file
// over the size limit is a failed write ("File too large"), not a killed
// program. On Windows Ctrl-C, Ctrl-Break and the console window closing do
// the same, and end the program with the code of a Ctrl-C (0xC000013A).
class TerminationWatch {
 public:
  TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  ~TerminationWatch();

 private:
  struct State;
  State* state_;
};

// While a command runs: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the console closing) remove the files being written that
// were not there before and end the program at once (TerminationWatch), whose
// handler comes before this one's. Where SIGINT reaches this one's handler,
// it sets a flag: workers finish the entry in hand and start no other.
class InterruptWatch {
 public:
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

 private:
  void (*previous_)(int);
  TerminationWatch termination_;
};

// Set by SIGINT while an InterruptWatch lives: workers start no further job.
const std::atomic<bool>& interrupt_flag() noexcept;
inline bool interrupted() noexcept { return interrupt_flag().load(); }

}  // namespace quarvel::tools
