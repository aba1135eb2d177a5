// The eight functions the host calls, by the host's names and with its calling
// convention. The plug-in defines them; the fuzzers and fault tests that link
// them in call them through this header.
#pragma once
#include "plugin/host_records.h"

#if defined(_WIN32)
#define QUARVEL_EXPORT  // exported through the module-definition file
#else
#define QUARVEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QUARVEL_EXPORT HANDLE_WCX WCX_API OpenArchive(tOpenArchiveData* ArchiveData);
QUARVEL_EXPORT int WCX_API ReadHeader(HANDLE_WCX hArcData, tHeaderData* HeaderData);
QUARVEL_EXPORT int WCX_API ProcessFile(HANDLE_WCX hArcData, int Operation, char* DestPath, char* DestName);
QUARVEL_EXPORT int WCX_API CloseArchive(HANDLE_WCX hArcData);
QUARVEL_EXPORT void WCX_API SetChangeVolProc(HANDLE_WCX hArcData, tChangeVolProc pChangeVolProc);
QUARVEL_EXPORT void WCX_API SetProcessDataProc(HANDLE_WCX hArcData, tProcessDataProc pProcessDataProc);
QUARVEL_EXPORT int WCX_API CanYouHandleThisFile(char* FileName);
QUARVEL_EXPORT int WCX_API GetPackerCaps();
}
