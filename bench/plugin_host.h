// The built plug-in, loaded with dlopen exactly as a host loads it, with the
// exports the benchmarks call. Trusts the plug-in to export the host's names.
#pragma once
#include <string>

#include "plugin/host_records.h"
#include "tools/plugin_library.h"

namespace quarvel::bench {

struct PluginHost {
  // tools::PluginLoadError when it cannot be loaded.
  explicit PluginHost(const std::string& path)
      : plugin(path),
        open_archive(plugin.OpenArchive),
        read_header(plugin.ReadHeader),
        process_file(plugin.ProcessFile),
        close_archive(plugin.CloseArchive),
        set_process_data_proc(plugin.SetProcessDataProc) {}

  tools::WcxPlugin plugin;
  tools::OpenArchiveFn open_archive;
  tools::ReadHeaderFn read_header;
  tools::ProcessFileFn process_file;
  tools::CloseArchiveFn close_archive;
  tools::SetProcessDataProcFn set_process_data_proc;

  // Opens for extraction; throws when the plug-in refuses the archive.
  HANDLE_WCX open(const std::string& archive) const;
};

}  // namespace quarvel::bench
