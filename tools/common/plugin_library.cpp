// Resolving the exports, common to both loaders, and opening an archive.
// Trusts the library to export functions of the types the host records define.
#include "tools/common/plugin_library.h"

namespace quarvel::tools {

template <typename Fn>
Fn WcxPlugin::resolve(const char* name) const {
  void* address = library_->find(name);
  if (address == nullptr) throw PluginLoadError(std::string("the plug-in does not export ") + name);
  return reinterpret_cast<Fn>(address);
}

WcxPlugin::WcxPlugin(const std::string& path) : library_(std::make_unique<PluginLibrary>(path)) {
  OpenArchive = resolve<OpenArchiveFn>("OpenArchive");
  ReadHeader = resolve<ReadHeaderFn>("ReadHeader");
  ProcessFile = resolve<ProcessFileFn>("ProcessFile");
  CloseArchive = resolve<CloseArchiveFn>("CloseArchive");
  SetChangeVolProc = resolve<SetChangeVolProcFn>("SetChangeVolProc");
  SetProcessDataProc = resolve<SetProcessDataProcFn>("SetProcessDataProc");
  CanYouHandleThisFile = resolve<CanYouHandleThisFileFn>("CanYouHandleThisFile");
  GetPackerCaps = resolve<GetPackerCapsFn>("GetPackerCaps");
}

HANDLE_WCX WcxPlugin::open(const std::string& archive, int mode, int* open_result) const {
  std::string arc_name = archive;  // the record's field is not const
  tOpenArchiveData data{};
  data.ArcName = arc_name.data();
  data.OpenMode = mode;
  HANDLE_WCX handle = OpenArchive(&data);
  if (handle == nullptr && open_result != nullptr) *open_result = data.OpenResult;
  return handle;
}

}  // namespace quarvel::tools
