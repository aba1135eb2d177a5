// POSIX loader: dlopen/dlsym/dlclose. The plug-in is loaded with its own
// symbols kept local, as a host keeps plug-ins apart from each other.
#include <dlfcn.h>
#include <unistd.h>

#include <array>

#include "tools/common/plugin_library.h"

namespace quarvel::tools {

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NODELETE: the plug-in carries its own C++ runtime, whose exception
  // emergency pool is allocated at load and never freed; unloading would leak
  // it on every cycle. A file manager keeps its plug-ins loaded anyway.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    throw PluginLoadError("cannot load plug-in '" + path + "': " + (reason != nullptr ? reason : "unknown error"));
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* PluginLibrary::find(const char* name) const noexcept { return ::dlsym(handle_, name); }

std::string executable_folder() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace quarvel::tools
