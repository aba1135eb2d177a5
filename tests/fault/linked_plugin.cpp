// The exports compiled into the test program, as plain function pointers.
#include "tests/fault/plugin_calls.h"

extern "C" {
HANDLE_WCX WCX_API OpenArchive(tOpenArchiveData* ArchiveData);
int WCX_API ReadHeader(HANDLE_WCX hArcData, tHeaderData* HeaderData);
int WCX_API ProcessFile(HANDLE_WCX hArcData, int Operation, char* DestPath, char* DestName);
int WCX_API CloseArchive(HANDLE_WCX hArcData);
void WCX_API SetProcessDataProc(HANDLE_WCX hArcData, tProcessDataProc pProcessDataProc);
}

namespace quarvel::test {

PluginCalls linked_plugin() {
  return {OpenArchive, ReadHeader, ProcessFile, CloseArchive, SetProcessDataProc};
}

}  // namespace quarvel::test
