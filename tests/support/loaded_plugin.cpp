// The plug-in under test, found and loaded once.
#include "tests/support/loaded_plugin.h"

#include <cstdlib>

namespace quarvel::test {

std::string plugin_path() {
  if (const char* from_environment = std::getenv("QUARVEL_PLUGIN")) return from_environment;
  return QUARVEL_PLUGIN_PATH;
}

const tools::WcxPlugin& plugin() {
  static const tools::WcxPlugin loaded(plugin_path());
  return loaded;
}

}  // namespace quarvel::test
