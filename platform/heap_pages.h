// The program's heap in large pages while it builds its start-up tables. A
// fresh page costs a fault of its own, which on a virtual machine is several
// microseconds, more than filling it: a listing or a tree of 200,000 entries
// spent more time faulting its tens of MiB in than building them. A POSIX
// (glibc) and a Windows file; where the system or the C library offers no
// such thing, both calls do nothing.
#pragma once

namespace quarvel::platform {

// At the top of main, before any thread starts: blocks below 32 MiB come from
// the heap, whose next 256 MiB are reserved at once and asked for in large
// pages, and memory freed at its top is kept for reuse.
void heap_in_large_pages() noexcept;

// The C library's defaults again, and what the reserve holds unused given
// back: for a program that runs on long after its start, whose later large
// blocks are mapped apart and go back when freed. What lies in the large
// pages stays there.
void heap_as_usual() noexcept;

}  // namespace quarvel::platform
