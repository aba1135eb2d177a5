// The library entry point of the Windows builds. The plug-in keeps no
// per-process or per-thread state, so every notification succeeds as long as
// the loader hands over a module handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD /*reason*/, LPVOID /*reserved*/) {
  return module != nullptr ? TRUE : FALSE;
}
