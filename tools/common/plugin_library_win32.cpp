// Windows loader: LoadLibraryA/GetProcAddress/FreeLibrary. <windows.h> stays
// in this file; its min/max macros and short names would break other code.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>

#include "tools/common/plugin_library.h"

namespace quarvel::tools {

PluginLibrary::PluginLibrary(const std::string& path) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    throw PluginLoadError("cannot load plug-in '" + path + "': error " + std::to_string(::GetLastError()));
  }
  handle_ = reinterpret_cast<void*>(module);
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* PluginLibrary::find(const char* name) const noexcept {
  // Through void*: a direct cast between function pointer types draws
  // -Wcast-function-type, and the caller casts to the real type anyway.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string executable_folder() {
  std::array<char, MAX_PATH + 1> buffer{};
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string path(buffer.data(), n);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace quarvel::tools
