// The exports compiled into the test program, behind the same wrapper as a
// loaded plug-in.
#include "plugin/exports.h"
#include "tests/fault/plugin_calls.h"

namespace quarvel::test {

const tools::WcxPlugin& linked_plugin() {
  static const tools::WcxPlugin linked(tools::WcxExports{
      .OpenArchive = OpenArchive,
      .ReadHeader = ReadHeader,
      .ProcessFile = ProcessFile,
      .CloseArchive = CloseArchive,
      .SetChangeVolProc = SetChangeVolProc,
      .SetProcessDataProc = SetProcessDataProc,
      .CanYouHandleThisFile = CanYouHandleThisFile,
      .GetPackerCaps = GetPackerCaps,
  });
  return linked;
}

}  // namespace quarvel::test
