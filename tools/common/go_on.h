// The progress callback of every host in the tree that never cancels: the
// host program's workers, tests, fuzz targets and benchmarks.
#pragma once
#include "plugin/host_records.h"

// Answers every progress report with "go on" (non-zero).
extern "C" int WCX_API go_on(char* file_name, int size);
