// Windows side of the termination watch: a console control handler, which
// the system runs in a thread of its own, removes the unfinished files and
// ends the program at once. Trusts the plug-in to open the files it writes
// sharing deletion, so that a removal marks them and they go with the process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "tools/host/unfinished_files.h"

namespace quarvel::tools {
namespace {

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  remove_unfinished_files_and_hold();
  // The code Windows gives a program that Ctrl-C ends, as the default
  // handler would; no exit code runs while the workers are mid-entry.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

struct TerminationWatch::State {};

// Handlers run newest first: installed after the C library's SIGINT handler
// (see InterruptWatch), this one takes the event before it.
TerminationWatch::TerminationWatch() : state_(nullptr) { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

TerminationWatch::~TerminationWatch() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }

}  // namespace quarvel::tools
