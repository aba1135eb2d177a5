// The eight functions the host calls, by the host's names and with its calling
// convention. The plug-in defines them; the fuzzers and fault tests that link
// them in call them through this header.
#pragma once
#include "plugin/host_records.h"

#if defined(_WIN32) && defined(__i386__)
// 32-bit hosts guarantee only 4-byte stack alignment when they call in. Each
// export realigns its frame to 16 bytes, so all code below it, and the host
// callback it calls, runs on an aligned stack. Exported through the
// module-definition file.
#define QUARVEL_EXPORT __attribute__((force_align_arg_pointer))
#elif defined(_WIN32)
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
