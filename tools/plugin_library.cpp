// Resolving the exports, common to both loaders. Trusts the library to export
// functions of the types the host records define.
#include "tools/plugin_library.h"

namespace quarvel::tools {

template <typename Fn>
Fn WcxPlugin::resolve(const char* name) const {
  void* address = library_.find(name);
  if (address == nullptr) throw PluginLoadError(std::string("the plug-in does not export ") + name);
  return reinterpret_cast<Fn>(address);
}

// library_ is declared last, so it is loaded before the body resolves from it.
WcxPlugin::WcxPlugin(const std::string& path)
    : OpenArchive(nullptr),
      ReadHeader(nullptr),
      ProcessFile(nullptr),
      CloseArchive(nullptr),
      SetChangeVolProc(nullptr),
      SetProcessDataProc(nullptr),
      CanYouHandleThisFile(nullptr),
      GetPackerCaps(nullptr),
      library_(path) {
  OpenArchive = resolve<OpenArchiveFn>("OpenArchive");
  ReadHeader = resolve<ReadHeaderFn>("ReadHeader");
  ProcessFile = resolve<ProcessFileFn>("ProcessFile");
  CloseArchive = resolve<CloseArchiveFn>("CloseArchive");
  SetChangeVolProc = resolve<SetChangeVolProcFn>("SetChangeVolProc");
  SetProcessDataProc = resolve<SetProcessDataProcFn>("SetProcessDataProc");
  CanYouHandleThisFile = resolve<CanYouHandleThisFileFn>("CanYouHandleThisFile");
  GetPackerCaps = resolve<GetPackerCapsFn>("GetPackerCaps");
}

}  // namespace quarvel::tools
