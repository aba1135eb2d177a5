// dlopen-based loader for the benchmark's host side. Resolves the exports by
// their plain names, as a host does; anything missing is an error at start.
#include "bench/plugin_host.h"

#include <dlfcn.h>

#include <stdexcept>

namespace quarvel::bench {
namespace {

template <typename Fn>
void resolve(void* library, const char* name, Fn& fn) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("plug-in lacks ") + name);
  fn = reinterpret_cast<Fn>(symbol);
}

}  // namespace

PluginHost::PluginHost(const std::string& path) : library_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (library_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
  resolve(library_, "OpenArchive", open_archive);
  resolve(library_, "ReadHeader", read_header);
  resolve(library_, "ProcessFile", process_file);
  resolve(library_, "CloseArchive", close_archive);
  resolve(library_, "SetProcessDataProc", set_process_data_proc);
}

PluginHost::~PluginHost() { ::dlclose(library_); }

HANDLE_WCX PluginHost::open(const std::string& archive) const {
  std::string name = archive;
  tOpenArchiveData data{};
  data.ArcName = name.data();
  data.OpenMode = host::PK_OM_EXTRACT;
  HANDLE_WCX handle = open_archive(&data);
  if (handle == nullptr) throw std::runtime_error("plug-in cannot open " + archive);
  return handle;
}

}  // namespace quarvel::bench
