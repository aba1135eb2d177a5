// The benchmark's host side: the plug-in loaded through the host program's
// loader, and archives opened for extraction.
#include "bench/plugin_host.h"

#include <stdexcept>

namespace quarvel::bench {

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
