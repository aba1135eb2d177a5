// The built plug-in loaded with dlopen, once per process and never unloaded,
// as a file manager keeps it.
#include <cstdlib>
#include <string>

#include "tests/fault/plugin_calls.h"
#include "tools/plugin_library.h"

namespace quarvel::test {

PluginCalls loaded_plugin() {
  const char* from_environment = std::getenv("QUARVEL_PLUGIN");
  static const tools::WcxPlugin plugin(from_environment != nullptr ? from_environment : QUARVEL_PLUGIN_PATH);
  return {plugin.OpenArchive, plugin.ReadHeader, plugin.ProcessFile, plugin.CloseArchive,
          plugin.SetProcessDataProc};
}

}  // namespace quarvel::test
