// The built plug-in as the tests and benchmarks load it: from the path the
// build passes in, or from QUARVEL_PLUGIN in the environment (a DLL run under
// Wine). Loaded once per program through the host program's loader and kept
// loaded, as a file manager keeps it.
#pragma once
#include <string>

#include "plugin/host_records.h"
#include "tools/common/plugin_library.h"

namespace quarvel::test {

std::string plugin_path();
// tools::PluginLoadError on first use when the plug-in cannot be loaded.
const tools::WcxPlugin& plugin();

// An archive opened for extraction through that plug-in, closed at the end of
// the scope; false when the plug-in refused it.
class Handle : public tools::OpenedArchive {
 public:
  explicit Handle(const std::string& path) : OpenedArchive(plugin(), path, host::PK_OM_EXTRACT) {}
};

}  // namespace quarvel::test
