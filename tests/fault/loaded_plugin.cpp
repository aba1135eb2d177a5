// The built plug-in loaded with dlopen, once per process and never unloaded,
// as a file manager keeps it.
#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/fault/plugin_calls.h"

namespace quarvel::test {
namespace {

template <typename Function>
void bind(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  slot = reinterpret_cast<Function>(symbol);
}

PluginCalls load() {
  const char* from_environment = std::getenv("QUARVEL_PLUGIN");
  const std::string path = from_environment != nullptr ? from_environment : QUARVEL_PLUGIN_PATH;
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
  PluginCalls calls{};
  bind(library, "OpenArchive", calls.open_archive);
  bind(library, "ReadHeader", calls.read_header);
  bind(library, "ProcessFile", calls.process_file);
  bind(library, "CloseArchive", calls.close_archive);
  bind(library, "SetProcessDataProc", calls.set_process_data_proc);
  return calls;
}

}  // namespace

PluginCalls loaded_plugin() {
  static const PluginCalls calls = load();
  return calls;
}

}  // namespace quarvel::test
