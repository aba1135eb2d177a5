// The plug-in compiled into the test program, behind the wrapper every host
// in the tree uses, for tests whose sanitizer must see every access; the built
// shared object, loaded as a host loads it, is tests/support's plugin().
#pragma once
#include "tools/common/plugin_library.h"

namespace quarvel::test {

// Defined in linked_plugin.cpp; needs the plug-in's sources in the program.
const tools::WcxPlugin& linked_plugin();

}  // namespace quarvel::test
