// The verbs of quarvel-host, one file each, and what they share: the
// context they run with, the archive opened and listed once, and running
// their jobs with tallies (command_context.h, opened_listing.h, job_run.h),
// and the interrupt watch beside the unfinished files (unfinished_files.h).
#pragma once
#include "tools/host/command_context.h"
#include "tools/host/job_run.h"
#include "tools/host/opened_listing.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {

int list_command(const Context& c);
int extract_command(const Context& c);
int test_command(const Context& c);
int cat_command(const Context& c);

}  // namespace quarvel::tools
