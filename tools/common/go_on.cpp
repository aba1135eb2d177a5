// The one "go on" progress callback.
#include "tools/common/go_on.h"

extern "C" int WCX_API go_on(char*, int) { return 1; }
