// The exports compiled into the test program, as plain function pointers.
#include "plugin/exports.h"
#include "tests/fault/plugin_calls.h"

namespace quarvel::test {

PluginCalls linked_plugin() {
  return {OpenArchive, ReadHeader, ProcessFile, CloseArchive, SetProcessDataProc};
}

}  // namespace quarvel::test
