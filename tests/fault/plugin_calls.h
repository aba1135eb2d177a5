// The eight exports as a table of function pointers, so that one test body can
// drive either the plug-in compiled into the test program (linked_plugin, for
// sanitizers that must see every access) or the built shared object loaded as
// the host loads it (loaded_plugin).
#pragma once
#include <string>

#include "plugin/host_records.h"

namespace quarvel::test {

struct PluginCalls {
  HANDLE_WCX(WCX_API* open_archive)(tOpenArchiveData*);
  int(WCX_API* read_header)(HANDLE_WCX, tHeaderData*);
  int(WCX_API* process_file)(HANDLE_WCX, int, char*, char*);
  int(WCX_API* close_archive)(HANDLE_WCX);
  void(WCX_API* set_process_data_proc)(HANDLE_WCX, tProcessDataProc);
};

// Defined in linked_plugin.cpp; needs the plug-in's sources in the program.
PluginCalls linked_plugin();

// Defined in loaded_plugin.cpp: dlopen of the built plug-in (QUARVEL_PLUGIN in
// the environment, else the path compiled in). Aborts the test when it fails.
PluginCalls loaded_plugin();

}  // namespace quarvel::test
