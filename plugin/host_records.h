// The host's packer-plug-in records, result codes and callback types, defined
// here from the byte offsets the host relies on and pinned by static_asserts.
// Windows hosts use natural alignment; the Linux host packs its records.
#pragma once
#include <cstddef>

#if defined(_WIN32) && !defined(_WIN64)
// Only 32-bit Windows calls through __stdcall; on 64-bit Windows and on Linux the macro is empty
// and the platform's one convention applies.
#define WCX_API __stdcall
#else
#define WCX_API
#endif

namespace quarvel::host {

// Result codes handed back to the host; success is a plain 0, which is what host_code gives for
// WriteStatus::ok.
inline constexpr int E_END_ARCHIVE = 10;
inline constexpr int E_NO_MEMORY = 11;
inline constexpr int E_BAD_DATA = 12;
inline constexpr int E_EOPEN = 15;
inline constexpr int E_ECREATE = 16;
inline constexpr int E_EREAD = 18;
inline constexpr int E_EWRITE = 19;
inline constexpr int E_EABORTED = 21;

// Operation values for ProcessFile, which returns 0 at once for anything other than PK_TEST or
// PK_EXTRACT, PK_SKIP included.
inline constexpr int PK_SKIP = 0;
inline constexpr int PK_TEST = 1;
inline constexpr int PK_EXTRACT = 2;

inline constexpr int PK_OM_LIST = 0;
inline constexpr int PK_OM_EXTRACT = 1;

// Capability bits; exports.cpp ORs them into the value GetPackerCaps returns.
inline constexpr int PK_CAPS_BY_CONTENT = 64;
inline constexpr int PK_CAPS_SEARCHTEXT = 128;
inline constexpr int PK_CAPS_HIDE = 256;

// Size of each name field in tHeaderData. ReadHeader zeroes the record and then copies names
// without their terminator, so a name must stay shorter than this to keep a NUL at the end.
inline constexpr std::size_t NAME_FIELD_SIZE = 260;

}  // namespace quarvel::host

extern "C" {

// Opaque to the host: OpenArchive hands out a DbArchive* through it, and the other exports cast it
// back.
typedef void* HANDLE_WCX;
// Returning 0 asks the plug-in to stop; report_goes_on treats any other value as going on.
typedef int(WCX_API* tProcessDataProc)(char* FileName, int Size);
typedef int(WCX_API* tChangeVolProc)(char* ArcName, int Mode);

#if !defined(_WIN32)
#pragma pack(push, 1)
#endif

// OpenArchive reads only ArcName and writes only OpenResult; the other fields are here to keep the
// layout the asserts pin.
struct tOpenArchiveData {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

// ReadHeader zeroes the whole record and then fills ArcName, FileName, PackSize, UnpSize, FileTime
// and FileAttr, so every other field reaches the host as zero.
struct tHeaderData {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

#if !defined(_WIN32)
#pragma pack(pop)
#endif

}  // extern "C"

// Up to the first pointer the layout is the same on every platform: two 260-byte names, then ints
// at 4-byte steps.
static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
static_assert(offsetof(tOpenArchiveData, ArcName) == 0);

#if defined(_WIN64)
// CmtBuf is aligned to 8 here, so a 4-byte gap follows FileAttr (552..556) and CmtBuf lands at
// 560. CmtState then ends at 580, and the size rounds up to 584.
static_assert(sizeof(tHeaderData) == 584);
static_assert(offsetof(tHeaderData, CmtBuf) == 560 && offsetof(tHeaderData, CmtState) == 576);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 8 && offsetof(tOpenArchiveData, OpenResult) == 12);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 16 && sizeof(tOpenArchiveData) == 40);
#elif defined(_WIN32)
// With 4-byte pointers there is no gap: CmtBuf sits at 556, and CmtState ends at 572.
static_assert(sizeof(tHeaderData) == 572);
static_assert(offsetof(tHeaderData, CmtBuf) == 556 && offsetof(tHeaderData, CmtState) == 568);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 4 && offsetof(tOpenArchiveData, OpenResult) == 8);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 12 && sizeof(tOpenArchiveData) == 28);
#else
// Packed records put the 8-byte CmtBuf at 556 with no padding: 556+8 gives 564, then three ints
// reach 576; tOpenArchiveData likewise ends at 36 rather than 40.
static_assert(sizeof(void*) == 8, "the Linux build targets x86-64 hosts");
static_assert(sizeof(tHeaderData) == 576);
static_assert(offsetof(tHeaderData, CmtBuf) == 556 && offsetof(tHeaderData, CmtBufSize) == 564);
static_assert(offsetof(tHeaderData, CmtSize) == 568 && offsetof(tHeaderData, CmtState) == 572);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 8 && offsetof(tOpenArchiveData, OpenResult) == 12);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 16 && sizeof(tOpenArchiveData) == 36);
#endif
